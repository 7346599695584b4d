#pragma once

#include "common/dicontainer.h"
#include "graph/nodeconfiguration.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <atomic>

class MathModel2DCatcher;
class MatrixCatcher;
class QWidget;

namespace kavrin {

class Edge;

/// Base of every node offered to the graph host.
///
/// Ports are meta-methods: slots whose names begin with "input" are input ports
/// ("1" + normalized signature), signals whose names begin with "output" are output
/// ports ("2" + normalized signature); these are exactly the strings Qt's string-based
/// QObject::connect takes. The host owns edges and the dependency container; a node
/// only validates and records edges.
///
/// Threads: everything runs on the node's thread except setComputationProgress() and
/// processEvents(), which a computation calls from a pool thread; they touch only the
/// atomic state.
class Node : public QObject
{
    Q_OBJECT
public:
    Node();
    ~Node() override;

    /// Input port strings in meta-method order, e.g. "1input(Matrix)".
    QVector<QString> inputs() const;
    /// Output port strings in meta-method order, e.g. "2output(Matrix)".
    QVector<QString> outputs() const;

    virtual bool isConnected(QString port);
    virtual bool canConnect(Edge* edge);
    virtual void addEdge(Edge* edge);
    virtual void removeEdge(Edge* edge);
    virtual QVector<NodeConfiguration> configuration();
    virtual double progress();

    QVector<Edge*> edges() const { return m_edges; }
    bool isRunning() const { return m_running.load(); }
    bool isDisabled() const { return m_disabled.load(); }
    bool emitValueChanges() const { return m_emitValueChanges; }
    QString caption() const { return m_caption; }
    void setCaption(const QString& caption) { m_caption = caption; }
    DIContainer* dependencyInjector() const { return m_dependencyInjector; }
    void setDependencyInjector(DIContainer* container) { m_dependencyInjector = container; }

    /// Last Matrix / MathModel2D values seen at each port (owned by the node).
    MatrixCatcher* matrixCatcher() const { return m_matrixCatcher; }
    MathModel2DCatcher* modelCatcher() const { return m_modelCatcher; }

Q_SIGNALS:
    void configurationChanged();
    void valuesChanged(QString key, QVariant oldData, QVariant newData);
    void error(QString);
    void warning(QString);
    void info(QString);
    void progressChanged(double);
    void show(QWidget*);
    void notStarter();
    void refreshRequest(Node*);
    void dependencyInjectorChanged(DIContainer* dependencyInjector);

public Q_SLOTS:
    void disable(bool dis = true);
    void enable(bool en = true);
    void setEmitValueChanges(bool value);
    virtual bool process();
    virtual void valueChanged(QString key, QVariant value);
    virtual void computationStarted();
    virtual void setComputationProgress(double p);
    virtual void stopComputation();
    virtual bool processEvents(bool nothrow = false) = 0;

protected:
    std::atomic<bool>& runningFlag() { return m_running; }

private:
    static QVector<QString> ports(const QMetaObject* meta, const char* prefix, char code);

    QVector<Edge*> m_edges;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_disabled { false };
    std::atomic<double> m_progress { 1.0 };
    QString m_caption;
    DIContainer* m_dependencyInjector = nullptr;
    bool m_catchersConnected = false;
    bool m_emitValueChanges = true;
    MatrixCatcher* m_matrixCatcher;
    MathModel2DCatcher* m_modelCatcher;
};

} // namespace kavrin

Q_DECLARE_METATYPE(DIContainer*)
