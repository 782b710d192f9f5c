#pragma once
// The translated page as the reader letters it: one TranslatedBubble per text box, with the
// balloon or the free space around the text and the lettering style measured from the page.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "ocr/bubble.h"
#include "translate/bubble_shape.h"
#include "translate/lettering.h"

namespace kavrel::translate {

struct TranslatedBubble {
    std::string text;      // the translation
    std::string original;  // the recognised text it replaces
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<Shape> shape;
    bool dark = false;
    std::uint8_t tone = 255;
    double line_h = 0;
    Rgb ink{17, 17, 17};
    Rgb paper{255, 255, 255};
    float slant = 0;
    std::uint16_t weight = 700;  // 500, 700 or 900
    bool caps = false;
    double ink_h = 0;
    double pitch = 0;
    std::optional<PageBox> free;  // only without a shape, and only when the page image exists
};

// Keys in field order; "shape" and "free" are written as null when absent.
void to_json(Json& j, const TranslatedBubble& b);

// [x, y, w, h] of every text box, in order.
std::vector<PageBox> page_boxes(const std::vector<ocr::Bubble>& bubbles);

// The page's typical stroke: the median (position n / 2 of the sorted list) of the positive
// strokes among the estimates present; 0 when there is none.
float stroke_reference(const std::vector<std::optional<Lettering>>& letterings);

// One entry per text box, as many as the shortest of the three lists. `grey` is the page image,
// or null when the page could not be read.
std::vector<TranslatedBubble> assemble_bubbles(const std::vector<ocr::Bubble>& bubbles,
                                               const std::vector<std::string>& texts,
                                               const std::vector<std::optional<Lettering>>& letterings,
                                               const GreyImage* grey, const std::vector<PageBox>& boxes,
                                               float stroke_ref);

}  // namespace kavrel::translate
