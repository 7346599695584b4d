/*
 * Keeps the message twice: as a QString for message() and as local 8-bit bytes whose buffer what()
 * returns.
 */
#include "calibration/modelpredictionerror.h"

ModelPredictionError::ModelPredictionError(const QString& message)
    : m_message(message)
    , m_what(message.toLocal8Bit())
{
}

const char* ModelPredictionError::what() const noexcept
{
    return m_what.constData();
}
