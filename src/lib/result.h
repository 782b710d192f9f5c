#pragma once
// Failures are values: a result or the user-facing message.
#include <expected>
#include <string>
#include <utility>

namespace kavrel {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace kavrel

// Propagates a failed Result out of the enclosing function; yields the value otherwise.
// Usage: auto v = TRY(read_thing());  (works for Result<void> too, as a statement)
#define TRY(expr)                                                        \
    ({                                                                   \
        auto&& kavrel_try_result_ = (expr);                              \
        if (!kavrel_try_result_) [[unlikely]]                            \
            return ::std::unexpected(std::move(kavrel_try_result_).error()); \
        std::move(kavrel_try_result_).value();                           \
    })
