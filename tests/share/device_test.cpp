/*
 * Checks the JSON form of a Device in both directions. device_json is compared as exact text, so
 * field order and the leaving out of unset fields are part of the contract. read_device is run
 * over a table of accepted and refused texts, where a refusal must contain a given piece of error
 * text.
 */
#include <gtest/gtest.h>

#include "share/share.h"

namespace kavrel::share {
namespace {

TEST(ShareDevice, WrittenInFieldOrderWithoutAbsentTls) {
    Device d{"id1", "Desk", "linux", "0.11.0", std::nullopt, std::nullopt};
    EXPECT_EQ(device_json(d).dump(), R"({"id":"id1","name":"Desk","platform":"linux","version":"0.11.0"})");
    d.tls = 4571;
    d.fp = "ff";
    EXPECT_EQ(device_json(d).dump(),
              R"({"id":"id1","name":"Desk","platform":"linux","version":"0.11.0","tls":4571,"fp":"ff"})");
}

TEST(ShareDevice, ReadingIsLenientAboutExtrasAndStrictAboutForm) {
    // Unknown fields, null optionals and surrounding blanks are accepted, while repeated fields,
    // wrong types and trailing text are not. The port must fit 16 bits: 70000 is above 65535 and
    // is refused, as is a port written as a string.
    struct Case {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {R"({"id":"a","name":"n","platform":"linux","version":"1","tls":4571,"fp":"x"})", ""},
        {R"({"platform":"linux","name":"n","id":"a"})", ""},  // no version, any order
        {R"({"id":"a","name":"n","platform":"p","tls":null,"fp":null,"extra":{"k":[1,2]}})", ""},
        {R"(  {"id":"a","name":"n","platform":"p"}  )", ""},
        {R"({"id":"a","name":"n"})", "missing field `platform`"},
        {R"({"name":"n","platform":"p"})", "missing field `id`"},
        {R"({"id":"a","id":"b","name":"n","platform":"p"})", "duplicate field `id`"},
        {R"(["a","n","p"])", "invalid type: array, expected struct Device"},
        {R"({"id":"a","name":"n","platform":"p"} x)", "parse"},
        {R"({"id":1,"name":"n","platform":"p"})", "expected a string"},
        {R"({"id":"a","name":"n","platform":"p","tls":70000})", "expected u16"},
        {R"({"id":"a","name":"n","platform":"p","tls":"4571"})", "expected u16"},
    };
    for (const auto& c : cases) {
        auto d = read_device(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(d) << c.text << ": " << d.error();
        } else {
            ASSERT_FALSE(d) << c.text;
            EXPECT_NE(d.error().find(c.error), std::string::npos) << c.text << ": " << d.error();
        }
    }
    auto full = read_device(cases[0].text);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->tls, 4571);
    EXPECT_EQ(full->fp, "x");
    // A missing version is read as an empty string, not reported as an error.
    EXPECT_EQ(read_device(cases[1].text)->version, "");
}

}  // namespace
}  // namespace kavrel::share
