#pragma once

#include <QString>
#include <QVariantMap>
#include <QVector>

/// One configuration of a node as the host shows it: ports with their texts and the
/// user parameters (descriptor maps, in display order).
struct NodeConfiguration
{
    QVector<QString> inputs;
    QVariantMap inputsInfo;
    QVector<QString> outputs;
    QVariantMap outputsInfo;
    QVector<QVariantMap> parameters;
};
