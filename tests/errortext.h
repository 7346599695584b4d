#pragma once

#include <QString>

#include <exception>
#include <functional>

/// The message of what @p action throws; empty when it throws nothing.
inline QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}
