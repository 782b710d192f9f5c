#pragma once
// Turns the error libvips left for this failure into our message, and clears it.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel::image {

std::string vips_error_text(std::string_view what);

inline std::unexpected<std::string> vips_failure(std::string_view what) { return fail(vips_error_text(what)); }

}  // namespace kavrel::image
