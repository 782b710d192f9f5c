#pragma once
// How the web view draws. Without a GPU render node (/dev/dri/renderD*), the engine's GPU drawing
// runs on a software GL renderer, which draws a page of covers at a third of the speed of its own
// CPU drawing: the CPU path is chosen then. A choice the user made in the environment stands.
#include <filesystem>

namespace kavrel::shell {

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 for this process and the engine's processes it starts,
// unless it is set already or `dri` holds a render node. Call before the web context is made.
void choose_drawing(const std::filesystem::path& dri = "/dev/dri");

}  // namespace kavrel::shell
