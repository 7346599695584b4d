#pragma once

#include "data/matrix.h"
#include "graph/privatecatcher.h"

/// The private catcher of the Matrix family.
class MatrixPrivateCatcher : public PrivateCatcher
{
    Q_OBJECT
public:
    using PrivateCatcher::PrivateCatcher;

    Matrix value;

public Q_SLOTS:
    void catchMatrix(Matrix v)
    {
        value = v;
        Q_EMIT triggered();
    }
};
