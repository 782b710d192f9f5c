#pragma once
// Share records arrive from other devices: JSON that must be well formed, with no key given twice
// and nothing but white space after the value.
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::share {

Result<Json> parse_strict(std::string_view text);

// The field readers of a record: a missing key fails with "missing field `{}`".
Result<const Json*> required_field(const Json& object, std::string_view key);
const Json* optional_field(const Json& object, std::string_view key);
Result<std::string> string_field(const Json& value, std::string_view key);
Result<std::uint64_t> u64_field(const Json& value, std::string_view key);

}  // namespace kavrel::share
