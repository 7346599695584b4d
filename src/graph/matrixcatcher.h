#pragma once

#include "data/matrix.h"
#include "graph/matrixprivatecatcher.h"
#include "graph/typedvaluecatcher.h"

class MatrixCatcher;
using MatrixCatcherBase
    = TypedValueCatcher<Matrix, MatrixCatcher, MatrixPrivateCatcher, &kavrin::Node::matrixCatcher>;

/// The Matrix family of value catchers: the last Matrix seen at each port of its node
/// (port strings as in connections; an entry may hold an empty handle).
class MatrixCatcher : public MatrixCatcherBase
{
    Q_OBJECT
public:
    explicit MatrixCatcher(kavrin::Node* node)
        : MatrixCatcherBase(node, "(Matrix)", "catchMatrix(Matrix)")
    {
    }

public Q_SLOTS:
    /// Records a value that the node itself emitted.
    void catchMatrix(Matrix i) { record(senderPort(), i); }
};
