/*
 * Switches the web engine to CPU drawing when the device folder shows no render node and the
 * environment has no setting yet.
 */
#include "shell/drawing.h"

#include <cstdlib>
#include <string_view>

namespace kavrel::shell {

namespace {
bool has_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    // A missing or unreadable folder sets `ec`, ends the loop and counts as having no render node.
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    return false;
}
}  // namespace

void choose_drawing(const std::filesystem::path& dri) {
    constexpr const char* CPU_DRAWING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
    if (std::getenv(CPU_DRAWING) || has_render_node(dri)) return;
    setenv(CPU_DRAWING, "1", 0);
}

}  // namespace kavrel::shell
