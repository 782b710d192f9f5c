#pragma once
// A stand-in recogniser for tests, read from a JSON file:
//   {"pages": {"<sha256 of the page bytes>": [box, ...] or "failure message"}, "default": [box, ...]}
// where a box is {"text", "x", "y", "w", "h", "line_h"?, "caps"?, "outline"?}. A page that is
// not listed gets "default" (no boxes when that is absent).
#include <filesystem>

#include "lib/result.h"
#include "ocr/ocr.h"

namespace kavrel::testhost {

Result<ocr::Recognizer> load_test_recognizer(const std::filesystem::path& file);

}  // namespace kavrel::testhost
