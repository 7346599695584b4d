/*
 * Passes the message, converted to UTF-8, to std::runtime_error for what().
 */
#include "common/algorithmoperationstopped.h"

AlgorithmOperationStopped::AlgorithmOperationStopped(const QString& message)
    : std::runtime_error(message.toStdString())
{
}
