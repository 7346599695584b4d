#pragma once

#include <functional>

/// Runs an action when the scope that holds it ends, on every exit path (return or
/// exception). Lives on the stack; neither copyable nor movable, so the action runs once.
/// The action must not throw: it may run during stack unwinding.
class ScopeDestroyTrigger
{
public:
    explicit ScopeDestroyTrigger(std::function<void()> action);
    virtual ~ScopeDestroyTrigger();

    ScopeDestroyTrigger(const ScopeDestroyTrigger&) = delete;
    ScopeDestroyTrigger& operator=(const ScopeDestroyTrigger&) = delete;

private:
    std::function<void()> m_action;
};
