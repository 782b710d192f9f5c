#pragma once
// Reads an `Engine` command argument: {"url": ..., "model": ...} (each key once, other keys
// ignored) or ["url", "model"]. A bad value fails with the bridge's invalid-argument error.
#include <optional>
#include <string_view>

#include "lib/args.h"
#include "llm/chat.h"

namespace kavrel::llm {

Result<Engine> read_engine(const Args& args, std::string_view key);

// Absent or null reads as no engine; any other malformed value fails as above.
Result<std::optional<Engine>> read_optional_engine(const Args& args, std::string_view key);

}  // namespace kavrel::llm
