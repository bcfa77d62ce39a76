// The core's result type: a value, or one message saying what went wrong.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace orvenna::core {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace orvenna::core
