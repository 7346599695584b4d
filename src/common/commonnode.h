#pragma once

#include "common/computationaborted.h"
#include "common/dicontainer.h"
#include "graph/node.h"

#include <atomic>
#include <stdexcept>

/// Base of the toolkit's concrete nodes: throttled progress, the cooperative abort check
/// and typed access to the host's services.
class CommonNode : public kavrin::Node
{
    Q_OBJECT
public:
    CommonNode();

    /// Publishes at most one report per 50 ms; 0.0 and 1.0 always pass.
    void setComputationProgress(double p) override;
    /// True while the computation runs and the node is enabled. Otherwise false with
    /// @p nothrow, else throws ComputationAborted (by value).
    bool processEvents(bool nothrow = false) override;
    /// Re-announces the header the node would produce; nothing here.
    virtual void updateGuessedOutputHeader();

    /// The service registered as "class T" in the node's container. Throws
    /// std::runtime_error "DIContainer not set." without a container, and the
    /// container's own errors otherwise.
    template <class T>
    T* service() const
    {
        DIContainer* container = dependencyInjector();
        if (!container)
            throw std::runtime_error("DIContainer not set.");
        return container->service<T>();
    }

private:
    static qint64 currentTicks();

    std::atomic<qint64> m_lastProgressTicks;
};
