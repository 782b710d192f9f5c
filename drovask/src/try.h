/*
 * Unwraps a std::expected or returns its error from the enclosing function. The argument is
 * evaluated once and its value or error is moved out, so a named variable passed in is left
 * moved-from.
 */
#pragma once
// One-line propagation of std::expected failures (g++/clang statement expressions).

#include <expected>
#include <utility>

#define DROVASK_TRY(expr)                                                   \
    ({                                                                      \
        auto&& drovask_try_r_ = (expr);                                     \
        if (!drovask_try_r_) return std::unexpected(std::move(drovask_try_r_).error()); \
        std::move(*drovask_try_r_);                                         \
    })

// Needed for std::expected<void, E>, which has no value for DROVASK_TRY to move out; the do/while
// keeps it a single statement after an if.
#define DROVASK_TRY_VOID(expr)                                              \
    do {                                                                    \
        auto&& drovask_try_r_ = (expr);                                     \
        if (!drovask_try_r_) return std::unexpected(std::move(drovask_try_r_).error()); \
    } while (0)
