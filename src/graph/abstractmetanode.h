#pragma once

#include "common/iiterateableconst.h"
#include "common/singleton.h"
#include "graph/factoryinfo.h"

#include <QVector>

#include <memory>
#include <vector>

namespace kavrin {

/// The library's registry of node types, in registration order. Not locked: it is
/// filled and listed only from the toolkit's registerNodes() and factories().
class AbstractMetaNode : public Singleton<AbstractMetaNode>,
                         public IIterateableConst<FactoryInfo>
{
public:
    int count() const override;
    /// Copy of entry @p index; an index outside 0..count()-1 yields the default item.
    FactoryInfo at(int index) const override;

    /// Appends an entry unless one with an equal type name exists (first registration wins).
    /// Takes ownership of @p factory (allocated with new) either way: it stays valid until
    /// the library unloads, also after clear().
    void add(const QString& typeName, AbstractNodeFactory* factory, const QString& toolkitName,
             const QString& title, const QString& description, Toolkit* toolkit);
    /// Removes every entry; factories stay allocated and valid.
    void clear();

private:
    friend class Singleton<AbstractMetaNode>;
    AbstractMetaNode();
    ~AbstractMetaNode();

    QVector<FactoryInfo> m_entries;
    // Every factory ever added: clear() drops entries and a taken name refuses one, but
    // hosts may still hold the factories they listed.
    std::vector<std::unique_ptr<AbstractNodeFactory>> m_factories;
};

} // namespace kavrin
