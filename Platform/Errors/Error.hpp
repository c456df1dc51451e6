#pragma once

#include <exception>
#include <string>

namespace nadrel {

/// Common base of the system's typed errors. Each component derives one
/// class whose case enumeration and payload say what failed; the description
/// is the fixed English text of that case. Callers that must act on an error
/// catch the derived type; the user-facing classification inspects it with
/// dynamic_cast, so every error that may reach the user derives from here.
class Error : public std::exception {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}

    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& description() const noexcept { return description_; }

private:
    std::string description_;
};

/// Cooperative cancellation reached a checkpoint. It is never a failure:
/// callers pass it on and report nothing.
class CancellationError final : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}
};

}  // namespace nadrel
