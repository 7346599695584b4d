/*
 * Holds the last MathModel2D received on one target port and emits triggered only after storing
 * it.
 */
#pragma once

#include "calibration/mathmodel2d.h"
#include "graph/privatecatcher.h"

/// The private catcher of the MathModel2D family.
class MathModel2DPrivateCatcher : public PrivateCatcher
{
    Q_OBJECT
public:
    using PrivateCatcher::PrivateCatcher;

    MathModel2D value;

public Q_SLOTS:
    void catchMathModel2D(MathModel2D v)
    {
        value = v;
        Q_EMIT triggered();
    }
};
