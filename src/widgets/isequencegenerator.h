#pragma once

#include "common/iiterateableconst.h"

/// Generator of an ordered sequence of values between a minimum and a maximum.
///
/// count() and at() (inherited) read the values of the last generate(); setting the
/// bounds does not regenerate. Implementations never throw from the accessors.
template <class T> class ISequenceGenerator : public IIterateableConst<T>
{
public:
    virtual ~ISequenceGenerator() = default;

    /// The generator seen as a read-only sequence of its values; lives as long as the generator.
    virtual const IIterateableConst<T>& iterateable() const = 0;
    virtual T minimum() const = 0;
    virtual void setMinimum(T minimum) = 0;
    virtual T maximum() const = 0;
    virtual void setMaximum(T maximum) = 0;
    /// Recomputes the values from the current bounds.
    virtual void generate() = 0;

protected:
    ISequenceGenerator() = default;
    ISequenceGenerator(const ISequenceGenerator&) = default;
    ISequenceGenerator& operator=(const ISequenceGenerator&) = default;
};
