/*
 * Parses a peer's text into a JSON value and reads typed fields from it, handing every problem
 * back as a failed Result. The parser itself would accept a repeated key, so a callback tracks the
 * keys of each open object during the parse.
 */
#include "share/strict_json.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kavrel::share {

Result<Json> parse_strict(std::string_view text) {
    // One set per nesting level lets {"a":{"b":1},"b":2} pass, while {"a":1,"a":2} is caught.
    std::vector<std::set<std::string>> open;  // keys seen, per object being read
    std::optional<std::string> duplicate;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: open.emplace_back(); break;
            case Json::parse_event_t::object_end:
                if (!open.empty()) open.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate)
                    duplicate = parsed.get<std::string>();
                break;
            default: break;
        }
        // Returning false would drop the value from the result.
        return true;
    };
    Json value;
    try {
        value = Json::parse(text.begin(), text.end(), watch);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // Checked after the parse, so a syntax error is reported ahead of a repeated key.
    if (duplicate) return fail(fmt::format("duplicate field `{}`", *duplicate));
    return value;
}

// The pointer leads into `object` and is valid only while that lives unchanged. A key holding null
// counts as present.
Result<const Json*> required_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("missing field `{}`", key));
    return &*it;
}

const Json* optional_field(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<std::string> string_field(const Json& value, std::string_view key) {
    if (!value.is_string()) return fail(fmt::format("invalid type: {}, expected a string for `{}`", value.type_name(), key));
    return value.get<std::string>();
}

Result<std::uint64_t> u64_field(const Json& value, std::string_view key) {
    // Of parsed numbers, 5 passes, while -5, 5.0 and integers above the 64-bit range fail.
    if (!value.is_number_unsigned()) return fail(fmt::format("invalid value: {}, expected u64 for `{}`", value.dump(), key));
    return value.get<std::uint64_t>();
}

}  // namespace kavrel::share
