/*
 * Keeps the message twice: as a QString for message() and as local 8-bit bytes whose buffer what()
 * returns.
 */
#include "calibration/modelcreationerror.h"

ModelCreationError::ModelCreationError(const QString& message)
    : m_message(message)
    , m_what(message.toLocal8Bit())
{
}

const char* ModelCreationError::what() const noexcept
{
    return m_what.constData();
}
