/*
 * Keeps the last MathModel2D seen at each port string of the node. Values the node emits arrive
 * through catchMathModel2D, values from other nodes arrive through private catchers, and takeOver
 * copies values between catchers of the same family.
 */
#include "graph/mathmodel2dcatcher.h"

#include "graph/mathmodel2dprivatecatcher.h"
#include "graph/node.h"

MathModel2DCatcher::MathModel2DCatcher(kavrin::Node* node)
    : ValueCatcher(node, "(MathModel2D)", "catchMathModel2D(MathModel2D)")
{
}

void MathModel2DCatcher::catchMathModel2D(MathModel2D i)
{
    m_values.insert(senderPort(), i);
}

ValueCatcher* MathModel2DCatcher::sameFamily(kavrin::Node* other) const
{
    return other->modelCatcher();
}

QObject* MathModel2DCatcher::newPrivateCatcher(const QString& targetPort)
{
    auto* privateCatcher = new MathModel2DPrivateCatcher(targetPort);
    // The direct connection runs the insert during triggered's emission, right after the private
    // catcher stored its value; the connection ends when that private catcher is destroyed.
    connect(
        privateCatcher, &MathModel2DPrivateCatcher::triggered, privateCatcher,
        [this, privateCatcher] { m_values.insert(privateCatcher->targetPort, privateCatcher->value); },
        Qt::DirectConnection);
    return privateCatcher;
}

void MathModel2DCatcher::takeOver(ValueCatcher* source, const QString& sourcePort,
                            const QString& targetPort)
{
    auto* sourceCatcher = static_cast<MathModel2DCatcher*>(source);
    m_values.insert(targetPort, sourceCatcher->m_values[sourcePort]);
}

void MathModel2DCatcher::clear(const QString& port)
{
    // Clearing stores an empty MathModel2D rather than removing the port, so the port keeps an
    // entry.
    m_values.insert(port, MathModel2D());
}
