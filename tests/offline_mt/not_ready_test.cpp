#include <gtest/gtest.h>

#include <cstdlib>

#include "offline_mt/offline_mt.h"

namespace kavrel::offline_mt {
namespace {

// Without init every operation that needs the folder says so; run in a fresh process, since
// the other tests of this program set the folder for good.
bool all_not_ready() {
    bool ok = translate({"t2"}, "en", "fr").error() == NOT_READY;
    ok &= status("en", "fr").error() == NOT_READY;
    ok &= install_with("en", "fr", [](const Progress&) {}).error() == NOT_READY;
    ok &= remove().error() == NOT_READY;
    ok &= languages("en").empty();
    ok &= *translate({" a "}, "en", "en-GB") == std::vector<std::string>{" a "};
    return ok;
}

TEST(OfflineMtNotReady, EveryOperation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(all_not_ready() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kavrel::offline_mt
