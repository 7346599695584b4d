#pragma once

#include "widgets/sequencegeneratornumericvalues.h"

#include <QVector>
#include <QtGlobal>

/// Evenly spaced round numbers (multiples of 1, 2 or 5 times a power of ten) covering a
/// data range, as used for the tick marks of chart axes.
///
/// generate() rounds the width of the range up to a round niceRange, divides it into
/// requestedCount() - 1 steps, rounds the step to a round spacing and then produces exactly
/// requestedCount() values niceMinimum() + i * spacing(), where niceMinimum() is the largest
/// multiple of spacing() at or below the lower bound. The last value may fall short of or
/// pass niceMaximum(), the smallest multiple of spacing() at or above the upper bound.
///
/// Every result is finite, whatever the inputs:
/// - a non-finite bound gives no values and zero for every result;
/// - bounds in reverse order (maximum below minimum) are treated as the range between them;
/// - an empty range, or one too wide or too narrow for doubles, gives the single value
///   minimum (niceMinimum = niceMaximum = that bound, spacing and niceRange 0);
/// - a requested count of 0 or 1 spaces the values as if it were 2 and gives no value or
///   the single value niceMinimum;
/// - counts beyond the range of int are capped there, since count() reports an int.
/// generate() allocates one double per value; it throws only std::bad_alloc.
class NumberGeneratorNice : public SequenceGeneratorNumericValues<double>
{
public:
    NumberGeneratorNice(double minimum, double maximum, quint64 count);

    /// Number of values of the last generate().
    int count() const override;
    /// Value at index; an index at or beyond count() yields niceMaximum(), a negative one
    /// niceMinimum().
    double at(int index) const override;
    double minimum() const override;
    void setMinimum(double minimum) override;
    double maximum() const override;
    void setMaximum(double maximum) override;
    void generate() override;

    /// Number of values generate() produces; setting it does not regenerate.
    quint64 requestedCount() const { return m_count; }
    void setRequestedCount(quint64 count) { m_count = count; }

    double spacing() const { return m_spacing; }
    double niceRange() const { return m_niceRange; }
    double niceMinimum() const { return m_niceMinimum; }
    double niceMaximum() const { return m_niceMaximum; }
    const QVector<double>& values() const { return m_values; }

private:
    double m_minimum;
    double m_maximum;
    quint64 m_count;
    double m_spacing = 0.0;
    double m_niceRange = 0.0;
    double m_niceMinimum = 0.0;
    double m_niceMaximum = 0.0;
    QVector<double> m_values;
};
