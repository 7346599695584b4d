/*
 * Passes the message, converted to UTF-8, to std::invalid_argument for what().
 */
#include "common/algorithmoperationwrongparameters.h"

AlgorithmOperationWrongParameters::AlgorithmOperationWrongParameters(const QString& message)
    : std::invalid_argument(message.toStdString())
{
}
