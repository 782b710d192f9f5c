/*
 * Turns a JSON command argument into an Engine. Both readers fetch the raw value and pass it
 * through one wrapper, which puts the argument and command names in front of whatever the shape
 * check complained about. The optional reader returns early when there is no value, so only a
 * value that is present goes through the shape check.
 */
#include "llm/engine_arg.h"

#include <fmt/format.h>

namespace kavrel::llm {

namespace {

Result<Engine> engine_of(const Args& args, std::string_view key, const Json& value) {
    if (value.is_array()) {
        if (value.size() != 2) return fail(fmt::format("invalid length {}, expected struct Engine with 2 elements", value.size()));
        return Engine{TRY(args_detail::Convert<std::string>::from(value[0])), TRY(args_detail::Convert<std::string>::from(value[1]))};
    }
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct Engine", args_detail::json_type_name(value)));
    Engine out;
    // The field order decides which error is reported: url is checked for presence, repetition and
    // type before model is looked at, so {"model": 1} fails with the missing url, not with the
    // wrong type of model.
    for (const char* field : {"url", "model"}) {
        auto it = value.find(field);
        if (it == value.end()) return fail(fmt::format("missing field `{}`", field));
        // The call's reader keeps the last of a repeated key; it is still an error.
        if (args.repeated(fmt::format("/{}/{}", key, field))) return fail(fmt::format("duplicate field `{}`", field));
        (std::string_view(field) == "url" ? out.url : out.model) = TRY(args_detail::Convert<std::string>::from(*it));
    }
    return out;
}

Result<Engine> wrapped(const Args& args, std::string_view key, const Json& value) {
    auto engine = engine_of(args, key, value);
    if (!engine) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, args.command(), engine.error()));
    return engine;
}

}  // namespace

Result<Engine> read_engine(const Args& args, std::string_view key) {
    auto value = TRY(args.get<Json>(key));
    return wrapped(args, key, value);
}

Result<std::optional<Engine>> read_optional_engine(const Args& args, std::string_view key) {
    auto value = TRY(args.opt<Json>(key));
    if (!value) return std::optional<Engine>{};
    return std::optional<Engine>(TRY(wrapped(args, key, *value)));
}

}  // namespace kavrel::llm
