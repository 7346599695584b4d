/*
 * Implements the node base: progress reports are rate-limited against a steady-clock timestamp,
 * and the abort check turns a stopped or disabled node into false or a ComputationAborted
 * exception.
 */
#include "common/commonnode.h"

#include <chrono>

namespace {
constexpr qint64 throttleTicks = 500000; // 50 ms in 100 ns ticks
}

CommonNode::CommonNode() : m_lastProgressTicks(currentTicks()) { }

qint64 CommonNode::currentTicks()
{
    using Ticks = std::chrono::duration<qint64, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CommonNode::setComputationProgress(double p)
{
    const qint64 now = currentTicks();
    // Example: with the last report at tick 0, a report at 300000 ticks (30 ms) is dropped and one
    // at 600000 passes; 0.0 and 1.0 skip the window.
    if (p == 1.0 || p == 0.0 || now - m_lastProgressTicks.load() > throttleTicks) {
        m_lastProgressTicks = now;
        kavrin::Node::setComputationProgress(p);
    }
}

bool CommonNode::processEvents(bool nothrow)
{
    if (isRunning() && !isDisabled())
        return true;
    if (nothrow)
        return false;
    throw ComputationAborted();
}

void CommonNode::updateGuessedOutputHeader() { }
