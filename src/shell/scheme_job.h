#pragma once
// The part of the reader and music scheme glue that runs on the blocking pool.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/scheme.h"

namespace kavrel::shell {

using SchemeAnswer = std::function<SchemeResponse(std::string_view scheme, const SchemeRequest& request)>;

// Answers one request with `answer`; reader answers then pass the cross-origin rule with the
// request's origin, music answers stay as they are. An answer that aborts becomes a bare 500.
SchemeResponse run_scheme_job(std::string_view scheme, const SchemeRequest& request,
                              const std::optional<std::string>& origin, const SchemeAnswer& answer);

}  // namespace kavrel::shell
