// The `Engine` argument: object or pair, required and optional readings.
#include <gtest/gtest.h>

#include "llm/engine_arg.h"

namespace kavrel::llm {
namespace {

// Holds both readings of one call body, so that a case can compare them side by side.
struct Read {
    Result<std::optional<Engine>> optional;
    Result<Engine> required;
};

// The body must be valid JSON: a failed EXPECT doesn't stop the function, and the payload is used
// right after it. The command name given here is the one the expected error texts contain.
Read read(const std::string& call_body) {
    auto payload = parse_call_body(call_body);
    EXPECT_TRUE(payload) << call_body;
    Args args("translate_page", *payload);
    return Read{read_optional_engine(args, "llm"), read_engine(args, "llm")};
}

// Compares the texts exactly, so a model of " m " has to keep its spaces.
bool same(const Engine& a, const Engine& b) { return a.url == b.url && a.model == b.model; }

TEST(ChatEngineArg, Readings) {
    struct Case {
        const char* body;
        std::optional<Engine> want;  // none: no engine for the optional reading
        const char* error;           // of the optional reading; nullptr when it succeeds
    };
    // An object may carry extra keys, but a pair must have exactly two texts. A repeated key is an
    // error and not a case of the last one winning, so "url" given as "a" and then "b" fails. A
    // missing or null argument means no engine, while an empty url is still an engine.
    const Case cases[] = {
        {R"({"llm":{"url":"http://h","model":"m","extra":1}})", Engine{"http://h", "m"}, nullptr},
        {R"({"llm":["http://h","m"]})", Engine{"http://h", "m"}, nullptr},
        {R"({"llm":{"model":" m ","url":""}})", Engine{"", " m "}, nullptr},
        {R"({})", std::nullopt, nullptr},
        {R"({"llm":null})", std::nullopt, nullptr},
        {R"({"llm":{"url":"a"}})", std::nullopt, "missing field `model`"},
        {R"({"llm":{"url":"a","url":"b","model":"m"}})", std::nullopt, "duplicate field `url`"},
        {R"({"llm":{"url":5,"model":"m"}})", std::nullopt, "invalid type: integer, expected a string"},
        {R"({"llm":["a"]})", std::nullopt, "invalid length 1"},
        {R"({"llm":["a","b","c"]})", std::nullopt, "invalid length 3"},
        {R"({"llm":["a",null]})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"llm":"http://h"})", std::nullopt, "invalid type: string, expected struct Engine"},
    };
    for (const Case& c : cases) {
        Read r = read(c.body);
        if (c.error) {
            ASSERT_FALSE(r.optional) << c.body;
            EXPECT_TRUE(r.optional.error().starts_with("invalid args `llm` for command `translate_page`: "))
                << r.optional.error();
            // Only part of the message is looked for, so the wording around it may vary.
            EXPECT_NE(r.optional.error().find(c.error), std::string::npos) << r.optional.error();
            // A malformed value gives the same error in both readings. They differ only when the
            // argument is missing or null.
            EXPECT_EQ(r.required, fail(r.optional.error())) << c.body;
            continue;
        }
        ASSERT_TRUE(r.optional) << c.body << ": " << r.optional.error();
        // There are two layers: the outer one says whether reading succeeded, the inner one
        // whether an engine was given. The double dereference below takes off both.
        ASSERT_EQ(r.optional->has_value(), c.want.has_value()) << c.body;
        if (c.want) {
            EXPECT_TRUE(same(**r.optional, *c.want)) << c.body;
            ASSERT_TRUE(r.required);
            EXPECT_TRUE(same(*r.required, *c.want)) << c.body;
        } else {
            // A required engine that is missing or null is the bridge's argument error.
            ASSERT_FALSE(r.required) << c.body;
            EXPECT_TRUE(r.required.error().starts_with("invalid args `llm` for command `translate_page`"));
        }
    }
}

}  // namespace
}  // namespace kavrel::llm
