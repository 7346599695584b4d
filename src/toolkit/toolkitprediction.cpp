/*
 * Registers this library's three calibration node types (model creation, prediction and save/load)
 * in the shared node registry, and reports the toolkit's id and name. Each factory is given name()
 * as its second argument and this toolkit as its parent.
 */
#include "toolkit/toolkitprediction.h"

#include "graph/abstractmetanode.h"
#include "graph/registernode.h"
#include "nodes/create2dmodel.h"
#include "nodes/predict2dmodel.h"
#include "nodes/saveloadmodel.h"

ToolkitPrediction::ToolkitPrediction() : Toolkit(nullptr) { }

ToolkitPrediction::~ToolkitPrediction() = default;

void ToolkitPrediction::registerNodes()
{
    // Clearing first means a repeated registerNodes() call does not add duplicate entries. It also
    // drops any factories already in the registry.
    kavrin::AbstractMetaNode::instance().clear();
    // Factories register themselves and live as long as the library.
    new kavrin::registerNode<Create2DModel>(
        QStringLiteral("Create2DModel"), name(), QStringLiteral("Create calibration model"),
        QStringLiteral("Creates calibration model that can be used to predict concentrations "
                       "or calculate limits of detection."),
        this);
    new kavrin::registerNode<Predict2DModel>(
        QStringLiteral("Predict2DModel"), name(), QStringLiteral("Predict concentration"),
        QStringLiteral("Predict concentrations based on calibration model and number of "
                       "determinations."),
        this);
    new kavrin::registerNode<SaveLoadModel>(
        QStringLiteral("SaveLoadModel"), name(), QStringLiteral("Save/Load calibration model"),
        QStringLiteral("Save or load calibration model to or from file."), this);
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
