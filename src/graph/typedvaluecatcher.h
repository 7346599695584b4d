#pragma once

#include "graph/node.h"
#include "graph/valuecatcher.h"

#include <QMap>

/// The storage of one family of value catchers: the last T seen at each port. @p Family is
/// the catcher class itself (to reach the same family on another node through
/// @p familyOf), @p Private its private catcher class.
template <class T, class Family, class Private, Family* (kavrin::Node::*familyOf)() const>
class TypedValueCatcher : public ValueCatcher
{
public:
    QMap<QString, T> values() const { return m_values; }

protected:
    using ValueCatcher::ValueCatcher;

    void record(const QString& port, const T& value) { m_values.insert(port, value); }

    ValueCatcher* sameFamily(kavrin::Node* other) const override { return (other->*familyOf)(); }

    QObject* newPrivateCatcher(const QString& targetPort) override
    {
        auto* privateCatcher = new Private(targetPort);
        QObject::connect(
            privateCatcher, &PrivateCatcher::triggered, privateCatcher,
            [this, privateCatcher] { record(privateCatcher->targetPort, privateCatcher->value); },
            Qt::DirectConnection);
        return privateCatcher;
    }

    void takeOver(ValueCatcher* source, const QString& sourcePort,
                  const QString& targetPort) override
    {
        auto* sourceCatcher = static_cast<TypedValueCatcher*>(static_cast<Family*>(source));
        record(targetPort, sourceCatcher->m_values[sourcePort]);
    }

    void clear(const QString& port) override { record(port, T()); }

private:
    QMap<QString, T> m_values;
};
