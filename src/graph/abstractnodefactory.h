#pragma once

namespace kavrin {

class Node;

/// Creates nodes of one type. Factories are owned by the library and live as long as it.
class AbstractNodeFactory
{
public:
    /// A new node with no parent; the caller owns it.
    virtual Node* create() = 0;

    /// Run by the registry, which owns every factory, when the library unloads.
    virtual ~AbstractNodeFactory() = default;

protected:
    AbstractNodeFactory() = default;
};

} // namespace kavrin
