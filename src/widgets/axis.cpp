/*
 * Keeps the wrapped NumberGeneratorNice's tick values current by calling generate() after
 * construction and after every change to the range or tick count.
 */
#include "widgets/axis.h"

namespace Charts
{

Axis::Axis()
    : m_generator(0.0, 0.0, 100)
{
    m_generator.generate();
}

void Axis::setRange(double minimum, double maximum)
{
    m_generator.setMinimum(minimum);
    m_generator.setMaximum(maximum);
    m_generator.generate();
}

void Axis::setTickCount(quint64 count)
{
    m_generator.setRequestedCount(count);
    m_generator.generate();
}

} // namespace Charts
