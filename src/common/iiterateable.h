#pragma once

/// Read access to a sequence of T by index. Holds one default-constructed T that
/// defaultItem() hands out, e.g. for callers that need a placeholder.
template <class T>
class IIterateable
{
public:
    virtual int count() const = 0;
    virtual T at(int index) const = 0;
    virtual const T& defaultItem() const { return m_defaultItem; }

protected:
    IIterateable() = default;
    ~IIterateable() = default;

private:
    T m_defaultItem {};
};
