#pragma once

#include <exception>

/// Raised by a node's abort check when its computation was stopped or disabled.
/// Thrown and caught by value/reference, never as a pointer. The calibration model
/// errors derive from it, so one handler ends a computation for both reasons.
class ComputationAborted : public std::exception
{
public:
    const char* what() const noexcept override { return "Computation aborted."; }
};
