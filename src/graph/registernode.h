#pragma once

#include "graph/abstractmetanode.h"
#include "graph/abstractnodefactory.h"

#include <iostream>

namespace kavrin {

/// Factory for node class T that enters itself in the registry on construction and
/// logs "Registering type '<name>'" to std::clog (also when the name was taken).
/// Instances are allocated with new; the registry owns them (see AbstractMetaNode::add()).
template <class T>
class registerNode : public AbstractNodeFactory
{
public:
    registerNode(const QString& typeName, const QString& toolkitName, const QString& title,
                 const QString& description, Toolkit* toolkit)
        : m_typeName(typeName)
        , m_toolkitName(toolkitName)
        , m_title(title)
        , m_description(description)
    {
        AbstractMetaNode::instance().add(typeName, this, toolkitName, title, description, toolkit);
        std::clog << "Registering type '" << typeName.toStdString() << "'" << std::endl;
    }

    Node* create() override { return new T; }

private:
    QString m_typeName;
    QString m_toolkitName;
    QString m_title;
    QString m_description;
};

} // namespace kavrin
