#pragma once

#include "calibration/mathmodel2d.h"
#include "graph/valuecatcher.h"

#include <QMap>

/// The MathModel2D family of value catchers: the last MathModel2D seen at each port of its node
/// (port strings as in connections; an entry may hold an empty handle).
class MathModel2DCatcher : public ValueCatcher
{
    Q_OBJECT
public:
    explicit MathModel2DCatcher(kavrin::Node* node);

    QMap<QString, MathModel2D> values() const { return m_values; }

public Q_SLOTS:
    /// Records a value that the node itself emitted.
    void catchMathModel2D(MathModel2D i);

protected:
    ValueCatcher* sameFamily(kavrin::Node* other) const override;
    QObject* newPrivateCatcher(const QString& targetPort) override;
    void takeOver(ValueCatcher* source, const QString& sourcePort,
                  const QString& targetPort) override;
    void clear(const QString& port) override;

private:
    QMap<QString, MathModel2D> m_values;
};
