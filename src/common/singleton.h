#pragma once

#include "common/noncopyable.h"

/// One instance of T per library, created on first use (thread-safe initialisation)
/// and destroyed at unload. T befriends Singleton<T> to keep its constructor private.
template <class T>
class Singleton : public NonCopyable
{
public:
    static T& instance()
    {
        static T theInstance;
        return theInstance;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;
};
