#pragma once

#include "calibration/mathmodel2d.h"
#include "common/commonnode.h"
#include "common/runningtasks.h"
#include "data/matrix.h"
#include "data/matrixcopy.h"
#include "data/matrixheader.h"

#include <QThread>

#include <atomic>
#include <mutex>

/// Predicts concentrations of unknown samples: a copy of the input data set in which
/// every sample with an intensity and without a numeric concentration gets the model's
/// prediction in the model's concentration column and its confidence half-width in that
/// column's name followed by "_SD".
///
/// Results come from and go to the host's MatrixCache under a key that holds everything
/// the result depends on (the model's full serialised state, its columns and the
/// determination-count settings). The work runs on Qt's global thread pool; tasks are
/// serialised on the node's copier, and a task superseded by a newer input ends without
/// output. Destroying the node stops its tasks and waits for them.
class Predict2DModel : public CommonNode
{
    Q_OBJECT
public:
    /// The determination-count choice meaning "use the constant for every sample".
    static const QString constantChoice;

    Predict2DModel();
    ~Predict2DModel() override;

    QVector<NodeConfiguration> configuration() override;
    void valueChanged(QString key, QVariant value) override;
    void updateGuessedOutputHeader() override;

    /// The cache key of a prediction with @p model and these determination settings.
    static QString operationKey(const ICalibrationModel2D& model, const QString& choice,
                                int constant);

Q_SIGNALS:
    void output(Matrix);
    void guessedOutputHeader(MatrixHeader);

public Q_SLOTS:
    void input(Matrix data);
    void guessedInputHeader(MatrixHeader header);
    void inputModel(MathModel2D model);
    void computationStarted() override;

private:
    struct Request
    {
        Matrix input;
        MathModel2D model;
        QString choice;
        int constant;
        quint64 generation;
    };
    void startPrediction();
    void run(const Request& request);
    void fill(const Request& request, const Matrix& output);
    bool superseded(const Request& request) const;
    void reportFailure(const Request& request, const QString& message);

    Matrix m_inputMatrix;
    MathModel2D m_model;
    MatrixHeader m_guessedHeader;
    MatrixCopy m_copier;
    QString m_determinationCountChoice;
    int m_determinationConstant = 1;

    std::mutex m_copierLock; // one task at a time uses the copier
    std::atomic<quint64> m_generation { 0 };
    std::atomic<QThread*> m_copyThread { nullptr };
    RunningTasks m_tasks;
};
