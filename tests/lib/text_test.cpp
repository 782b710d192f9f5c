#include <gtest/gtest.h>

#include "lib/text.h"

namespace kavrel {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82", R},                   // truncated three-byte sequence: one replacement
        {"\xE2\x82x", R + "x"},
        {"\xC0\xAF", R + R},               // overlong lead bytes are invalid one by one
        {"\xED\xA0\x80", R + R + R},       // surrogate: the second byte is out of range
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", R + R + R + R},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want) << in;
}

}  // namespace
}  // namespace kavrel
