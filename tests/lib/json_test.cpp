/*
 * Checks that a record declared with KAVREL_JSON_RECORD is written to JSON in field order and read
 * back by name.
 */
#include "lib/json.h"

#include <gtest/gtest.h>

namespace kavrel {
namespace {

// zeta stands before alpha, so output sorted by name would fail the test.
struct Rec {
    std::string zeta;
    std::optional<double> alpha;
    unsigned mid = 0;
};
KAVREL_JSON_RECORD(Rec, zeta, alpha, mid)

TEST(JsonRecords, KeepFieldOrderAndWriteAbsentAsNull) {
    EXPECT_EQ(Json(Rec{"z", std::nullopt, 3}).dump(), R"({"zeta":"z","alpha":null,"mid":3})");
    EXPECT_EQ(Json(Rec{"z", 2.5, 3}).dump(), R"({"zeta":"z","alpha":2.5,"mid":3})");
    auto back = Json::parse(R"({"mid":1,"alpha":null,"zeta":"q"})").get<Rec>();
    EXPECT_EQ(back.zeta, "q");
    EXPECT_FALSE(back.alpha.has_value());
}

}  // namespace
}  // namespace kavrel
