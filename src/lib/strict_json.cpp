/*
 * Parses JSON more strictly than the library does and reads typed fields out of records.
 * parse_strict_json feeds the text through StrictSax, which refuses repeated keys and deep nesting
 * while the library builds the tree. RecordFields::of then maps a value to named fields, and the
 * getters check presence and type, returning failures as messages. The fields point into the
 * parsed value, so it must outlive the RecordFields.
 */
#include "lib/strict_json.h"

#include <set>

#include <fmt/format.h>

#include "lib/args.h"

namespace kavrel {

namespace {

// The library's own tree builder, with the checks it lacks in front of it.
class StrictSax {
public:
    // `false` turns off the builder's exceptions for parse errors; they reach parse_error below as
    // text.
    explicit StrictSax(Json& root) : dom_(root, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }

    bool start_object(std::size_t n) {
        if (!enter()) return false;
        keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(Json::string_t& k) {
        if (!keys_.back().insert(k).second) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() {
        keys_.pop_back();
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        if (!enter()) return false;
        // Arrays have no keys, but pushing a set keeps one entry per open container, matching the
        // pop in end_array.
        keys_.emplace_back();
        return dom_.start_array(n);
    }
    bool end_array() {
        keys_.pop_back();
        --depth_;
        return dom_.end_array();
    }
    // A template, since the parser passes different exception classes, such as one for bad syntax
    // and one for a number out of range.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        error_ = ex.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool enter() {
        // Counts before comparing, so exactly STRICT_JSON_MAX_DEPTH open containers pass and one
        // more fails. The count is not restored on failure, because returning false ends the
        // parse.
        if (++depth_ > STRICT_JSON_MAX_DEPTH) {
            error_ = fmt::format("nesting deeper than {} levels", STRICT_JSON_MAX_DEPTH);
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::vector<std::set<std::string, std::less<>>> keys_;
    std::size_t depth_ = 0;
    std::string error_;
};

std::string type_error(std::string_view name, const Json& v, std::string_view expected) {
    return fmt::format("field `{}`: invalid type: {}, expected {}", name, args_detail::json_type_name(v), expected);
}

}  // namespace

Result<Json> parse_strict_json(std::string_view text) {
    Json root;
    StrictSax sax(root);
    // The final `true` makes text after the first complete value an error.
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    // The general message covers a stop for which no text was recorded.
    if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
}

Result<RecordFields> RecordFields::of(const Json& value, std::initializer_list<std::string_view> names) {
    return of(value, std::span<const std::string_view>(names.begin(), names.size()));
}

Result<RecordFields> RecordFields::of(const Json& value, std::span<const std::string_view> names) {
    RecordFields r;
    if (value.is_object()) {
        // Walks the wanted names, not the object's keys, so unknown keys are ignored and a missing
        // one simply gets no entry.
        for (std::string_view name : names) {
            auto it = value.find(name);
            if (it != value.end()) r.fields_.emplace_back(name, &*it);
        }
        return r;
    }
    if (value.is_array()) {
        // This check keeps `name` below from running past the end of the list.
        if (value.size() > names.size())
            return fail(fmt::format("invalid length {}, expected at most {} fields", value.size(), names.size()));
        auto name = names.begin();
        // Items match names by position: [1, 2] with names a, b, c gives a = 1 and b = 2 and
        // leaves c absent.
        for (const Json& v : value) r.fields_.emplace_back(*name++, &v);
        return r;
    }
    return fail(fmt::format("invalid type: {}, expected a record", args_detail::json_type_name(value)));
}

const Json* RecordFields::find(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (n == name) return v;
    return nullptr;
}

Result<const Json*> RecordFields::required(std::string_view name) const {
    // A field holding null counts as present here; the type check in the typed getter then refuses
    // it.
    const Json* v = find(name);
    if (!v) return fail(fmt::format("missing field `{}`", name));
    return v;
}

Result<std::string> RecordFields::text(std::string_view name) const {
    const Json* v = TRY(required(name));
    if (!v->is_string()) return fail(type_error(name, *v, "a string"));
    return v->get<std::string>();
}

Result<std::string> RecordFields::text_or(std::string_view name, std::string fallback) const {
    // The fallback is for an absent field only. A null or a wrong type still fails, through
    // text().
    if (!find(name)) return fallback;
    return text(name);
}

Result<std::optional<std::string>> RecordFields::nullable_text(std::string_view name) const {
    const Json* v = find(name);
    // Absent and null give the same empty result, so a caller cannot tell them apart.
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return fail(type_error(name, *v, "a string or null"));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint64_t> RecordFields::u64_or(std::string_view name, std::uint64_t fallback) const {
    const Json* v = find(name);
    if (!v) return fallback;
    // The parser stores integers without a minus sign as unsigned, so 5 passes while -5 and 5.0
    // fail. A Json built in code from a signed int fails too, even if positive.
    if (!v->is_number_unsigned()) return fail(type_error(name, *v, "an unsigned integer"));
    return v->get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> RecordFields::nullable_u64(std::string_view name) const {
    const Json* v = find(name);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    if (!v->is_number_unsigned()) return fail(type_error(name, *v, "an unsigned integer or null"));
    return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

Result<double> RecordFields::number_or(std::string_view name, double fallback) const {
    const Json* v = find(name);
    if (!v) return fallback;
    // Integers are accepted and converted; beyond 2^53 the double may be rounded.
    if (!v->is_number()) return fail(type_error(name, *v, "a number"));
    return v->get<double>();
}

std::string list_field_error(std::string_view name) { return fmt::format("field `{}`: expected an array", name); }

Result<std::string> string_item(const Json& v) {
    // The item readers get a bare value, so their messages carry no field name.
    if (!v.is_string()) return fail("expected a string");
    return v.get<std::string>();
}

Result<std::uint64_t> u64_item(const Json& v) {
    if (!v.is_number_unsigned()) return fail("expected an unsigned integer");
    return v.get<std::uint64_t>();
}

Result<double> number_item(const Json& v) {
    if (!v.is_number()) return fail("expected a number");
    return v.get<double>();
}

Result<std::pair<std::string, std::string>> string_pair_item(const Json& v) {
    // The size test must come before the indexing, since reading a missing index of a const array
    // is undefined.
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return fail("expected two strings");
    return std::pair{v[0].get<std::string>(), v[1].get<std::string>()};
}

}  // namespace kavrel
