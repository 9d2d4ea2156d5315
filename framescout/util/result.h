#pragma once
// Platform layer: a value or an error, as the platform services return them.

#include <string>
#include <utility>
#include <variant>

namespace framescout::platform {

// Failures of the platform services travel as values; the callers turn them into fixed answers.
struct Error {
    std::string description;
};

template <class T>
class Result {
 public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const Error& error() const { return std::get<1>(state_); }

 private:
    std::variant<T, Error> state_;
};

}  // namespace framescout::platform
