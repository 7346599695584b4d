#pragma once

#include "calibration/mathmodel2d.h"
#include "graph/mathmodel2dprivatecatcher.h"
#include "graph/typedvaluecatcher.h"

class MathModel2DCatcher;
using MathModel2DCatcherBase
    = TypedValueCatcher<MathModel2D, MathModel2DCatcher, MathModel2DPrivateCatcher, &kavrin::Node::modelCatcher>;

/// The MathModel2D family of value catchers: the last MathModel2D seen at each port of its node
/// (port strings as in connections; an entry may hold an empty handle).
class MathModel2DCatcher : public MathModel2DCatcherBase
{
    Q_OBJECT
public:
    explicit MathModel2DCatcher(kavrin::Node* node)
        : MathModel2DCatcherBase(node, "(MathModel2D)", "catchMathModel2D(MathModel2D)")
    {
    }

public Q_SLOTS:
    /// Records a value that the node itself emitted.
    void catchMathModel2D(MathModel2D i) { record(senderPort(), i); }
};
