#pragma once
// The per-process key that only our own top frame receives; every command call must carry it.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel::shell {

// 32 random bytes from the system's generator, as 64 lower-case hex digits.
Result<std::string> new_invoke_key();

// Constant-time comparison; an absent or empty header never matches.
bool invoke_key_matches(std::optional<std::string_view> given, std::string_view key);

}  // namespace kavrel::shell
