#include <gtest/gtest.h>

#include "lib/args.h"

namespace kavrel {
namespace {

TEST(CallBody, NotesRepeatedKeysPerObjectAsPointers) {
    auto p = parse_call_body(
        R"({"path":"/s","plan":[{"n":1,"chapters":[1],"n":2},{"n":3,"x":0,"x":1,"x":2}],)"
        R"("a/b":{"k~":1,"k~":2},"path":"/t"})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->repeated_keys, (std::vector<std::string>{"/plan/0/n", "/plan/1/x", "/a~1b/k~0", "/path"}));
    // The value kept is the last one, as without the note.
    EXPECT_EQ(p->json["path"], "/t");
    EXPECT_EQ(p->json["plan"][0]["n"], 2);
    Args args("c", *p);
    EXPECT_TRUE(args.repeated("/plan/0/n"));
    EXPECT_FALSE(args.repeated("/plan/1/n"));
    // The same key in sibling objects is no repeat.
    auto q = parse_call_body(R"([{"n":1},{"n":2},[{"n":3}]])");
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->repeated_keys.empty());
    EXPECT_FALSE(parse_call_body("{\"n\":"));
    EXPECT_FALSE(parse_call_body("not json"));
}

}  // namespace
}  // namespace kavrel
