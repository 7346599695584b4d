#pragma once

#include <QString>

#include <stdexcept>

/// Raised by AlgorithmOperation::processEvents() once the operation was stopped; it
/// leaves AlgorithmOperation::start() after finished(). Thrown by value with an empty
/// message; catch by reference.
class AlgorithmOperationStopped : public std::runtime_error
{
public:
    explicit AlgorithmOperationStopped(const QString& message = QString());
};
