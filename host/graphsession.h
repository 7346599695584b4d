#pragma once

#include "common/dicontainer.h"
#include "common/settings.h"
#include "data/matrixcache.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class Toolkit;
namespace kavrin {
class Edge;
class Node;
} // namespace kavrin

/// One graph run the way a host drives it: nodes made through the toolkit's factories,
/// a container with the Settings and MatrixCache services, edges checked and attached on
/// both ends and connected by port strings, computationStarted() and process() on every
/// node, then the event loop until every sink has a value, a node reports an error, or
/// nothing is left to run.
class GraphSession : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString settingsFile; // empty: the user's configuration location
        QString cacheDirectory; // empty: the "Cache/directory" setting
        bool quiet = false;
    };

    GraphSession(Toolkit* toolkit, const Options& options);
    ~GraphSession() override;

    /// A node of a registered type; throws std::runtime_error for an unknown type.
    kavrin::Node* createNode(const QString& typeName, const QString& id);
    /// Adopts one of the host's own nodes (sources and sinks).
    kavrin::Node* addNode(kavrin::Node* node, const QString& id, const QString& title);
    kavrin::Node* node(const QString& id) const;
    QStringList typeNames() const;

    /// Sends a parameter value as the host's user would.
    void setParameter(kavrin::Node* node, const QString& key, const QVariant& value);
    /// Checks and attaches the edge on both ends and connects the two ports; throws
    /// std::runtime_error with the reason when the edge is refused.
    void connectPorts(kavrin::Node* source, const QString& outputPort, kavrin::Node* target,
                      const QString& inputPort);

    /// Runs the graph; on failure returns false with @p errorMessage set.
    bool run(QString* errorMessage);

    Settings& settings() { return *m_settings; }
    MatrixCache& cache() { return *m_cache; }

private:
    void watch(kavrin::Node* node, const QString& title);
    void showProgress();

    Toolkit* m_toolkit;
    Options m_options;
    std::unique_ptr<Settings> m_settings;
    DIContainer m_container;
    std::unique_ptr<MatrixCache> m_cache;
    QVector<kavrin::Node*> m_nodes; // owned; destroyed in reverse order of creation
    QVector<kavrin::Edge*> m_edges; // owned
    QMap<QString, kavrin::Node*> m_byId;
    QMap<kavrin::Node*, QString> m_titles;
    QMap<kavrin::Node*, double> m_progress;
    QString m_firstError;
    bool m_progressShown = false;
};
