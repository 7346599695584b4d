#pragma once

namespace kavrin {

class Node;

/// Creates nodes of one type. Factories are owned by the library and live as long as it.
class AbstractNodeFactory
{
public:
    /// A new node with no parent; the caller owns it.
    virtual Node* create() = 0;

protected:
    AbstractNodeFactory() = default;
    ~AbstractNodeFactory() = default;
};

} // namespace kavrin
