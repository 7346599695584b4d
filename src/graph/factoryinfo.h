#pragma once

#include <QString>

class Toolkit;

namespace kavrin {

class AbstractNodeFactory;

/// One node type of the registry: its key, factory and the texts shown to the user.
struct FactoryInfo
{
    QString typeName;
    AbstractNodeFactory* factory = nullptr;
    QString toolkitName;
    QString title;
    QString description;
    Toolkit* toolkit = nullptr;
};

} // namespace kavrin
