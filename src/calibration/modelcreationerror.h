#pragma once

#include "common/computationaborted.h"

#include <QByteArray>
#include <QString>

/// Raised by ICalibrationModel2D::fit() when no line can be fitted from the given points.
/// Thrown by value; a handler for ComputationAborted or std::exception catches it too.
class ModelCreationError : public ComputationAborted
{
public:
    explicit ModelCreationError(const QString& message);

    QString message() const { return m_message; }
    /// The message in the local 8-bit encoding, valid as long as this object lives.
    const char* what() const noexcept override;

private:
    QString m_message;
    QByteArray m_what;
};
