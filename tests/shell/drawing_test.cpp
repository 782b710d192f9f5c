/*
 * Checks that choose_drawing turns on WebKit's CPU rendering only when the given folder has no
 * render node and the variable is not already set. Each case builds its own folder, so the
 * machine's real devices play no part.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell/drawing.h"
#include "support/temp_dir.h"

namespace kavrel::shell {
namespace {

constexpr const char* CPU_DRAWING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

TEST(Drawing, CpuDrawingOnlyWithoutARenderNodeAndUnlessTheUserChose) {
    test::TempDir dir;
    auto dri = dir / "dri";
    struct Case {
        const char* name;
        const char* nodes[2];
        const char* before;  // the variable as the user left it, or null
        const char* after;
    } cases[] = {
        {"no folder at all", {nullptr, nullptr}, nullptr, "1"},
        {"a card, no render node", {"card0", nullptr}, nullptr, "1"},
        {"a render node", {"card0", "renderD128"}, nullptr, nullptr},
        {"the user's own choice", {nullptr, nullptr}, "0", "0"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's nodes; a case that names none leaves the folder missing.
        std::filesystem::remove_all(dri);
        for (const char* node : c.nodes)
            if (node) {
                std::filesystem::create_directories(dri);
                std::ofstream(dri / node).put('\n');
            }
        // Set or unset every time, because an earlier case may have left "1" behind.
        if (c.before) setenv(CPU_DRAWING, c.before, 1);
        else unsetenv(CPU_DRAWING);
        choose_drawing(dri);
        const char* now = std::getenv(CPU_DRAWING);
        if (c.after) EXPECT_STREQ(now, c.after) << c.name;
        else EXPECT_EQ(now, nullptr) << c.name;
    }
    // The environment is shared with later tests in this process.
    unsetenv(CPU_DRAWING);
}

}  // namespace
}  // namespace kavrel::shell
