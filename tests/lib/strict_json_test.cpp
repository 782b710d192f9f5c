/*
 * Exercises a parser that refuses repeated keys, trailing text and deep nesting, and then the
 * reader that takes typed fields from its result. RecordFields finds a field by name in an object
 * or by position in an array, where the list of names gives the positions. Its getters return a
 * value or an error, and a wrong type must end in an error.
 */
#include "lib/strict_json.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// Depth 2 gives "[[]]", so 128 sits exactly on the limit and 129 is one past it.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, AcceptsAndRefuses) {
    const struct {
        std::string text;
        bool ok;
        std::string error_part;  // part of the message when refused
    } cases[] = {
        {R"({"a": 1, "b": {"a": 2}})", true, ""},  // the same key in another object is fine
        {" {\"a\": [1, 2]} \t\r\n", true, ""},
        {R"({"a": 1, "a": 2})", false, "duplicate field `a`"},
        {R"({"x": [{"k": 1, "k": 1}]})", false, "duplicate field `k`"},
        {R"({"a": 1} x)", false, "parse error"},
        {R"({"a": 1}{})", false, "parse error"},
        {"", false, "parse error"},
        {nested(128), true, ""},
        {nested(129), false, "deeper than 128"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict_json(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text.substr(0, 40);
        // Reads the error only if there is one; a wrong success was already recorded by the check
        // above.
        if (!c.ok && !r) {
            EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
        }
    }
    // Keys keep the order of the input: b stays ahead of a.
    EXPECT_EQ((*parse_strict_json(R"({"b": 1, "a": 2})")).dump(), R"({"b":1,"a":2})");
}

TEST(StrictJson, RecordFieldsFromObjectOrArray) {
    // The order matters for arrays: in ["m", 7] the first item is name, the second is size, and
    // hash lies past the end, so it counts as missing.
    auto names = {std::string_view("name"), std::string_view("size"), std::string_view("hash")};
    for (const char* text : {R"({"name": "m", "size": 7, "extra": true})", R"(["m", 7])"}) {
        Json v = *parse_strict_json(text);
        auto f = RecordFields::of(v, names);
        ASSERT_TRUE(f) << text;
        EXPECT_EQ(*f->text("name"), "m");
        EXPECT_EQ(*f->u64_or("size", 0), 7u);
        EXPECT_EQ(*f->nullable_text("hash"), std::nullopt);
        EXPECT_EQ(*f->text_or("hash", "dflt"), "dflt");
        EXPECT_EQ(f->text("hash").error(), "missing field `hash`");
    }
    // An array may be shorter than the list of names but not longer: four items for three names
    // are refused.
    EXPECT_FALSE(RecordFields::of(*parse_strict_json(R"(["m", 7, null, 4])"), names));
    EXPECT_FALSE(RecordFields::of(Json("text"), names));

    // Wrong types are errors, never converted.
    const struct {
        const char* text;
        const char* field;
    } wrong[] = {
        {R"({"name": 5})", "name"},  {R"({"size": null})", "size"}, {R"({"size": -1})", "size"},
        {R"({"size": 1.5})", "size"}, {R"({"size": "1"})", "size"}, {R"({"hash": 3})", "hash"},
    };
    for (const auto& w : wrong) {
        Json v = *parse_strict_json(w.text);
        auto f = *RecordFields::of(v, names);
        // size null is an error although a default is given, because u64_or falls back only for a
        // missing field. nullable_text does accept null, as the check after the loop shows.
        bool ok = std::string_view(w.field) == "name"   ? f.text("name").has_value()
                  : std::string_view(w.field) == "size" ? f.u64_or("size", 0).has_value()
                                                         : f.nullable_text("hash").has_value();
        EXPECT_FALSE(ok) << w.text;
    }
    Json with_null = *parse_strict_json(R"({"hash": null})");
    auto null_hash = *RecordFields::of(with_null, names);
    EXPECT_EQ(*null_hash.nullable_text("hash"), std::nullopt);
}

}  // namespace
}  // namespace kavrel
