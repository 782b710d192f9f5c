/*
 * Turns a JSON command argument into glossary terms, stopping at the first malformed entry.
 * read_glossary fetches the value, terms_of walks the array and term_of converts one entry. Errors
 * from the two helpers describe only the fault, and read_glossary puts the key and the command's
 * name in front.
 */
#include "translate/glossary_arg.h"

#include <fmt/format.h>

namespace kavrel::translate {

namespace {

Result<GlossaryTerm> term_of(const Args& args, const std::string& pointer, const Json& v) {
    if (v.is_array()) {
        if (v.empty() || v.size() > 2)
            return fail(fmt::format("invalid length {}, expected struct GlossaryTerm with 2 elements", v.size()));
        // A lone element leaves the second string empty; an empty array or three elements have
        // been refused above.
        GlossaryTerm t{TRY(args_detail::Convert<std::string>::from(v[0])), ""};
        if (v.size() == 2) t.to = TRY(args_detail::Convert<std::string>::from(v[1]));
        return t;
    }
    if (!v.is_object())
        return fail(fmt::format("invalid type: {}, expected struct GlossaryTerm", args_detail::json_type_name(v)));
    GlossaryTerm t;
    for (const char* field : {"from", "to"}) {
        // Asked of args by path, such as /glossary/0/from, and before any lookup, so a duplicate
        // is reported ahead of a missing or mistyped field.
        if (args.repeated(fmt::format("{}/{}", pointer, field))) return fail(fmt::format("duplicate field `{}`", field));
    }
    auto from = v.find("from");
    if (from == v.end()) return fail("missing field `from`");
    t.from = TRY(args_detail::Convert<std::string>::from(*from));
    if (auto to = v.find("to"); to != v.end()) t.to = TRY(args_detail::Convert<std::string>::from(*to));
    return t;
}

Result<std::vector<GlossaryTerm>> terms_of(const Args& args, std::string_view key, const Json& v) {
    if (!v.is_array())
        return fail(fmt::format("invalid type: {}, expected a sequence", args_detail::json_type_name(v)));
    std::vector<GlossaryTerm> out;
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(TRY(term_of(args, fmt::format("/{}/{}", key, i), v[i])));
    return out;
}

}  // namespace

Result<std::vector<GlossaryTerm>> read_glossary(const Args& args, std::string_view key) {
    auto value = TRY(args.opt<Json>(key));
    if (!value) return std::vector<GlossaryTerm>{};
    auto terms = terms_of(args, key, *value);
    if (!terms) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, args.command(), terms.error()));
    return terms;
}

}  // namespace kavrel::translate
