#pragma once

#include "graph/factoryinfo.h"

#include <QObject>
#include <QVector>

/// Base of every toolkit: its identity, interface version, availability flag and the
/// node types it registered. Hosts reach it through the interface id "varnel.toolkit"
/// (qobject_cast by name), which also works across separately linked copies of this code.
class Toolkit : public QObject
{
    Q_OBJECT
public:
    explicit Toolkit(QObject* parent = nullptr);

    virtual QString version();
    virtual int versionNumber();
    virtual void registerNodes() = 0;
    virtual int id() const = 0;
    virtual QString name() const = 0;
    virtual bool available();
    /// Emits availableChanged() only when the value changes.
    virtual void setAvailable(bool available);
    /// Copy of the library's node registry, in registration order.
    virtual QVector<kavrin::FactoryInfo> factories();

Q_SIGNALS:
    void availableChanged(bool available);

private:
    bool m_available = false;
};

Q_DECLARE_INTERFACE(Toolkit, "varnel.toolkit")
