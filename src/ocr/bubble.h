#pragma once
// One text box of a page as the recogniser reports it. Geometry is in fractions of the page
// (x and w of the width, y and h of the height, origin top left) so it does not depend on the
// decoded image's pixel size.
#include <array>
#include <optional>
#include <string>

#include "lib/json.h"

namespace kavrel::ocr {

struct Bubble {
    std::string text;
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    // Handed to the front end unchanged; nothing in the back end reads it.
    std::optional<std::array<double, 4>> outline;
    // Height of one text line, a fraction of the page height. Not part of the JSON form.
    double line_h = 0;
    // Lettered in capitals. Not part of the JSON form.
    bool caps = false;
};

// Keys "text", "x", "y", "w", "h", then "outline" only when there is one.
void to_json(Json& j, const Bubble& b);
void from_json(const Json& j, Bubble& b);

}  // namespace kavrel::ocr
