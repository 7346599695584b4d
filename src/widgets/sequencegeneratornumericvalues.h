/*
 * Supplies the iterateable() every numeric generator needs by returning the generator itself,
 * which already is an IIterateableConst; the static_assert rejects non-arithmetic value types when
 * the template is instantiated.
 */
#pragma once

#include "widgets/isequencegenerator.h"

#include <type_traits>

/// Base of generators whose values are plain numbers.
template <class T> class SequenceGeneratorNumericValues : public ISequenceGenerator<T>
{
    static_assert(std::is_arithmetic<T>::value, "numeric sequence generators need a number type");

public:
    const IIterateableConst<T>& iterateable() const override { return *this; }

protected:
    SequenceGeneratorNumericValues() = default;
    SequenceGeneratorNumericValues(const SequenceGeneratorNumericValues&) = default;
    SequenceGeneratorNumericValues& operator=(const SequenceGeneratorNumericValues&) = default;
};
