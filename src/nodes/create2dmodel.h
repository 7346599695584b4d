#pragma once

#include "calibration/mathmodel2d.h"
#include "common/commonnode.h"
#include "common/runningtasks.h"
#include "data/matrix.h"
#include "data/matrixheader.h"

/// Fits a calibration line from three metadata columns of a data set (concentration,
/// intensity and optionally the intensity's standard deviation) and sends the model on.
///
/// The fit runs on Qt's global thread pool, one task per data set received while the
/// computation runs; the task emits output() or exactly one error(). Destroying the node
/// stops its tasks and waits for them.
class Create2DModel : public CommonNode
{
    Q_OBJECT
public:
    /// The uncertainty choice meaning "no deviation column": every point weighs the same.
    static const QString noDeviationColumn;

    Create2DModel();
    ~Create2DModel() override;

    QVector<NodeConfiguration> configuration() override;
    void valueChanged(QString key, QVariant value) override;

Q_SIGNALS:
    void output(MathModel2D);

public Q_SLOTS:
    void input(Matrix data);
    void guessedInputHeader(MatrixHeader header);
    void computationStarted() override;

private:
    struct Columns
    {
        QString intensity;
        QString concentration;
        QString uncertainty;
    };
    void run(const Matrix& data, const Columns& columns);

    QString m_intensityColumnChoice;
    QString m_concentrationColumnChoice;
    QString m_uncertaintyColumnChoice;
    Matrix m_inputMatrix;
    MatrixHeader m_guessedHeader;
    RunningTasks m_tasks;
};
