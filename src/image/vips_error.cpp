/*
 * Builds "what: detail" from the caller's words and libvips' pending error text, trimmed at the
 * end; if no detail remains, the caller's words stand alone.
 */
#include "image/vips_error.h"

#include <vips/vips.h>

namespace kavrel::image {

std::string vips_error_text(std::string_view what) {
    std::string text(what);
    if (char* buffer = vips_error_buffer_copy()) {
        std::string_view detail(buffer);
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.remove_suffix(1);
        if (!detail.empty()) {
            text += ": ";
            text += detail;
        }
        g_free(buffer);
    }
    return text;
}

}  // namespace kavrel::image
