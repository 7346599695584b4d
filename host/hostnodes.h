#pragma once

#include "calibration/mathmodel2d.h"
#include "data/matrix.h"
#include "graph/node.h"

/// The host's own graph ends: a source that emits a data set the host opened, and sinks
/// that keep what reaches them. They are nodes like the toolkit's, connected by port
/// strings, so the toolkit's nodes cannot tell them from another toolkit's.
class DataSource : public kavrin::Node
{
    Q_OBJECT
public:
    explicit DataSource(const Matrix& dataset) : m_dataset(dataset) { }
    bool processEvents(bool) override { return true; }
    Matrix dataset() const { return m_dataset; }
    void send() { Q_EMIT output(m_dataset); }

Q_SIGNALS:
    void output(Matrix);

private:
    Matrix m_dataset;
};

class DataSink : public kavrin::Node
{
    Q_OBJECT
public:
    bool processEvents(bool) override { return true; }
    bool hasValue() const { return m_received; }
    Matrix value() const { return m_value; }

public Q_SLOTS:
    void input(Matrix data)
    {
        m_value = data;
        m_received = true;
    }

private:
    Matrix m_value;
    bool m_received = false;
};

class ModelSink : public kavrin::Node
{
    Q_OBJECT
public:
    bool processEvents(bool) override { return true; }
    bool hasValue() const { return m_received; }
    MathModel2D value() const { return m_value; }

public Q_SLOTS:
    void input(MathModel2D model)
    {
        m_value = model;
        m_received = true;
    }

private:
    MathModel2D m_value;
    bool m_received = false;
};
