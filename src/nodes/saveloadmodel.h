#pragma once

#include "calibration/mathmodel2d.h"
#include "common/commonnode.h"

/// Stores a calibration model it receives in a "*.2dm" file and passes it on, or, when its
/// input is not connected, loads the model from that file on process(). Works on the
/// calling (host) thread.
class SaveLoadModel : public CommonNode
{
    Q_OBJECT
public:
    SaveLoadModel();

    QVector<NodeConfiguration> configuration() override;
    void valueChanged(QString key, QVariant value) override;

Q_SIGNALS:
    void output(MathModel2D);

public Q_SLOTS:
    void input(MathModel2D model);
    bool process() override;

private:
    QString m_filePath;
};
