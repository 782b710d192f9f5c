#pragma once
// Where a translation may go: the speech balloon traced around a text box (a mask the reader
// paints in the paper colour, rectangles for the text, widths by row), or, where no balloon can
// be traced, the plain paper around the box. Pure functions over the page's grey image.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "translate/lettering.h"

namespace kavrel::translate {

// All geometry in fractions of the page: rectangles [x, y, w, h], room entries [y, left, right].
struct Shape {
    PageBox bbox{};          // where the mask image lies
    std::string mask;        // "data:image/png;base64,…" of a grey + alpha PNG as large as bbox
    PageBox fit{};           // the largest rectangle through the box's middle, shrunk a little
    std::vector<PageBox> fits;                  // up to 8 such rectangles of other heights
    std::vector<std::array<double, 3>> room;    // the balloon's width at sampled rows
    PageBox interior{};      // extent of the filled paper
};
KAVREL_JSON_RECORD(Shape, bbox, mask, fit, fits, room, interior)

// The balloon around `box`, or nothing where none can be traced. `page_boxes` are all text boxes
// of the page, this one included; `dark` is dark_background for the box.
std::optional<Shape> bubble_shape(const GreyImage& grey, const PageBox& box, const std::vector<PageBox>& page_boxes,
                                  bool dark);

// The box grown over the neighbouring paper of grey `tone`, up to 1.6 times its width and 1.5
// times its height. `others` are the page's other text boxes, none equal to `box`.
PageBox free_around(const GreyImage& grey, const PageBox& box, std::uint8_t tone, const std::vector<PageBox>& others);

}  // namespace kavrel::translate
