#pragma once

#include <QString>

#include <stdexcept>

/// Raised by an operation that rejects its inputs before or during its work; what() is
/// the English sentence saying which input was wrong. Thrown by value; catch by reference.
class AlgorithmOperationWrongParameters : public std::invalid_argument
{
public:
    explicit AlgorithmOperationWrongParameters(const QString& message);
};
