/*
 * Keeps the last Matrix seen at each port string of the node. Values the node emits arrive through
 * catchMatrix, values from other nodes arrive through private catchers, and takeOver copies values
 * between catchers of the same family.
 */
#include "graph/matrixcatcher.h"

#include "graph/matrixprivatecatcher.h"
#include "graph/node.h"

MatrixCatcher::MatrixCatcher(kavrin::Node* node)
    : ValueCatcher(node, "(Matrix)", "catchMatrix(Matrix)")
{
}

void MatrixCatcher::catchMatrix(Matrix i)
{
    m_values.insert(senderPort(), i);
}

ValueCatcher* MatrixCatcher::sameFamily(kavrin::Node* other) const
{
    return other->matrixCatcher();
}

QObject* MatrixCatcher::newPrivateCatcher(const QString& targetPort)
{
    auto* privateCatcher = new MatrixPrivateCatcher(targetPort);
    // The direct connection inserts the value during triggered's emission, after the private
    // catcher stored it.
    connect(
        privateCatcher, &MatrixPrivateCatcher::triggered, privateCatcher,
        [this, privateCatcher] { m_values.insert(privateCatcher->targetPort, privateCatcher->value); },
        Qt::DirectConnection);
    return privateCatcher;
}

void MatrixCatcher::takeOver(ValueCatcher* source, const QString& sourcePort,
                            const QString& targetPort)
{
    auto* sourceCatcher = static_cast<MatrixCatcher*>(source);
    m_values.insert(targetPort, sourceCatcher->m_values[sourcePort]);
}

void MatrixCatcher::clear(const QString& port)
{
    // Stores an empty Matrix, so the port keeps an entry.
    m_values.insert(port, Matrix());
}
