#pragma once

#include "widgets/numbergeneratornice.h"

#include <QVector>
#include <QtGlobal>

namespace Charts
{

/// Tick placement of one chart axis: round values over the axis range.
///
/// Starts with the range 0 to 0 and 100 wanted ticks, which gives the single tick 0.
/// Every change of range or tick count regenerates the ticks at once, so ticks() always
/// matches range and count. The rules for degenerate ranges are those of NumberGeneratorNice.
class Axis
{
public:
    Axis();

    double minimum() const { return m_generator.minimum(); }
    double maximum() const { return m_generator.maximum(); }
    void setRange(double minimum, double maximum);

    /// Number of ticks asked for; ticks().size() equals it unless the range is degenerate or
    /// the count exceeds the range of int.
    quint64 tickCount() const { return m_generator.requestedCount(); }
    void setTickCount(quint64 count);

    const QVector<double>& ticks() const { return m_generator.values(); }
    const NumberGeneratorNice& generator() const { return m_generator; }

private:
    NumberGeneratorNice m_generator;
};

} // namespace Charts
