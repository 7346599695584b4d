/*
 * Keeps the action and calls it from the destructor if one was given.
 */
#include "common/scopedestroytrigger.h"

#include <utility>

ScopeDestroyTrigger::ScopeDestroyTrigger(std::function<void()> action)
    : m_action(std::move(action))
{
}

ScopeDestroyTrigger::~ScopeDestroyTrigger()
{
    if (m_action)
        m_action();
    m_action = nullptr;
}
