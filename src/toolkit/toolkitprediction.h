#pragma once

#include "toolkit/toolkit.h"

/// This library's toolkit (id 5): the calibration node types. It is the plug-in's root
/// object; qt_plugin_instance() creates it with no parent and never deletes it.
class Q_DECL_EXPORT ToolkitPrediction : public Toolkit
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "varnel.toolkit" FILE "toolkitprediction.json")
    Q_INTERFACES(Toolkit)
public:
    ToolkitPrediction();
    ~ToolkitPrediction() override;

    /// Clears the registry and registers the node types in their fixed order.
    void registerNodes() override;
    int id() const override;
    QString name() const override;
};
