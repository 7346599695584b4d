#pragma once

#include "common/computationaborted.h"

#include <QByteArray>
#include <QString>

/// Raised when a model refuses a prediction or a t value is asked for no degrees of freedom.
/// Thrown by value; a handler for ComputationAborted or std::exception catches it too.
class ModelPredictionError : public ComputationAborted
{
public:
    explicit ModelPredictionError(const QString& message);

    QString message() const { return m_message; }
    /// The message in the local 8-bit encoding, valid as long as this object lives.
    const char* what() const noexcept override;

private:
    QString m_message;
    QByteArray m_what;
};
