#include "toolkit/toolkitprediction.h"

#include "graph/abstractmetanode.h"
#include "graph/registernode.h"

ToolkitPrediction::ToolkitPrediction() : Toolkit(nullptr) { }

ToolkitPrediction::~ToolkitPrediction() = default;

void ToolkitPrediction::registerNodes()
{
    kavrin::AbstractMetaNode::instance().clear();
    // Node types are added here, in their fixed order, as they are built.
}

int ToolkitPrediction::id() const
{
    return 5;
}

QString ToolkitPrediction::name() const
{
    return QStringLiteral("ToolkitPrediction");
}

// Keeps the plug-in entry points in this object file.
#include "moc_toolkitprediction.cpp"
