#pragma once

#include "data/matrix.h"
#include "graph/valuecatcher.h"

#include <QMap>

/// The Matrix family of value catchers: the last Matrix seen at each port of its node
/// (port strings as in connections; an entry may hold an empty handle).
class MatrixCatcher : public ValueCatcher
{
    Q_OBJECT
public:
    explicit MatrixCatcher(kavrin::Node* node);

    QMap<QString, Matrix> values() const { return m_values; }

public Q_SLOTS:
    /// Records a value that the node itself emitted.
    void catchMatrix(Matrix i);

protected:
    ValueCatcher* sameFamily(kavrin::Node* other) const override;
    QObject* newPrivateCatcher(const QString& targetPort) override;
    void takeOver(ValueCatcher* source, const QString& sourcePort,
                  const QString& targetPort) override;
    void clear(const QString& port) override;

private:
    QMap<QString, Matrix> m_values;
};
