#include "widgets/numbergeneratornice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

double powerOfTenBelow(double x)
{
    return std::pow(10.0, std::floor(std::log10(x)));
}

// Rounds a range width up, so the rounded range still covers the data.
double roundRangeUp(double x)
{
    const double e = powerOfTenBelow(x);
    const double f = x / e;
    const double n = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    return e * n;
}

// Rounds a step to the nearest round number, so the tick count stays close to the wish.
double roundStep(double x)
{
    const double e = powerOfTenBelow(x);
    const double f = x / e;
    const double n = f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0;
    return e * n;
}

bool allFinite(std::initializer_list<double> numbers)
{
    return std::all_of(numbers.begin(), numbers.end(), [](double x) { return std::isfinite(x); });
}

} // namespace

NumberGeneratorNice::NumberGeneratorNice(double minimum, double maximum, quint64 count)
    : m_minimum(minimum)
    , m_maximum(maximum)
    , m_count(count)
{
}

int NumberGeneratorNice::count() const
{
    return m_values.size();
}

double NumberGeneratorNice::at(int index) const
{
    if (index < 0)
        return m_niceMinimum;
    if (index >= m_values.size())
        return m_niceMaximum;
    return m_values.at(index);
}

double NumberGeneratorNice::minimum() const
{
    return m_minimum;
}

void NumberGeneratorNice::setMinimum(double minimum)
{
    m_minimum = minimum;
}

double NumberGeneratorNice::maximum() const
{
    return m_maximum;
}

void NumberGeneratorNice::setMaximum(double maximum)
{
    m_maximum = maximum;
}

void NumberGeneratorNice::generate()
{
    m_values.clear();
    m_spacing = 0.0;
    m_niceRange = 0.0;
    m_niceMinimum = 0.0;
    m_niceMaximum = 0.0;

    const double first = minimum();
    const double second = maximum();
    if (!std::isfinite(first) || !std::isfinite(second))
        return;

    const double low = std::min(first, second);
    const double high = std::max(first, second);
    const int wanted = static_cast<int>(
        std::min<quint64>(m_count, static_cast<quint64>(std::numeric_limits<int>::max())));

    // The rounding takes log10 of the range and of the step, and divides by the count
    // less one: an empty range or fewer than two values would turn every result into NaN.
    const double range = high - low;
    if (range > 0.0 && std::isfinite(range)) {
        const double niceRange = roundRangeUp(range);
        const double step = niceRange / static_cast<double>(std::max(wanted, 2) - 1);
        const double spacing = roundStep(step);
        const double niceMinimum = std::floor(low / spacing) * spacing;
        const double niceMaximum = std::ceil(high / spacing) * spacing;
        const double last = niceMinimum + static_cast<double>(std::max(wanted - 1, 0)) * spacing;
        // Ranges near the limits of double overflow or underflow in the rounding.
        if (spacing > 0.0 && allFinite({ niceRange, spacing, niceMinimum, niceMaximum, last })) {
            m_niceRange = niceRange;
            m_spacing = spacing;
            m_niceMinimum = niceMinimum;
            m_niceMaximum = niceMaximum;
            m_values.reserve(wanted);
            for (int i = 0; i < wanted; ++i)
                m_values.append(niceMinimum + static_cast<double>(i) * spacing);
            return;
        }
    }

    m_niceMinimum = first;
    m_niceMaximum = first;
    if (wanted > 0)
        m_values.append(first);
}
