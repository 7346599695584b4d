#pragma once

#include "common/iiterateable.h"

/// Read-only sequence interface: none of its operations changes the object.
template <class T>
class IIterateableConst : public IIterateable<T>
{
protected:
    IIterateableConst() = default;
    ~IIterateableConst() = default;
};
