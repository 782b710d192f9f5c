/*
 * Finds command arguments in the JSON payload and words the errors about them. lookup has three
 * outcomes: an error for a bytes payload, a null pointer for an absent key, and otherwise a
 * pointer to the value.
 */
#include "lib/args.h"

namespace kavrel {

namespace args_detail {
const char* json_type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        default: return "value";
    }
}
}  // namespace args_detail

Result<const Json*> Args::lookup(std::string_view key) const {
    if (payload_.is_bytes)
        return fail(error(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                           command_, key)));
    // A payload that is not an object counts as having no keys, which is no error here.
    if (!payload_.json.is_object()) return nullptr;
    auto it = payload_.json.find(key);
    if (it == payload_.json.end()) return nullptr;
    // Points into the payload's JSON, so it must not be used after that is gone.
    return &*it;
}

std::string Args::error(std::string_view key, std::string_view detail) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

}  // namespace kavrel
