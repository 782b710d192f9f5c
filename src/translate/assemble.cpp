/*
 * Joins recognised bubbles, their translated texts and measured letterings, matched by index, into
 * the records sent out as JSON. The grey page image, when present, supplies background, shape and
 * free space. The caller passes in the page's boxes and reference stroke, which page_boxes and
 * stroke_reference can compute.
 */
#include "translate/assemble.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace kavrel::translate {

namespace {

// A 32-bit float written as its shortest decimal form (0.15, not 0.15000000596046448).
double shortest(float v) { return std::strtod(fmt::format("{}", v).c_str(), nullptr); }

std::uint16_t weight_of(float stroke, float reference) {
    if (!(stroke > 0.0f) || !(reference > 0.0f)) return 700;
    const float r = stroke / reference;
    if (r < 0.72f) return 500;
    if (r > 1.4f) return 900;
    return 700;
}

}  // namespace

// The library's field macros, which name the JSON value and the record as below; the slant
// between them is written in its shortest form.
void to_json(Json& nlohmann_json_j, const TranslatedBubble& nlohmann_json_t) {
    // A field missing from these lists is missing from the JSON, so new ones must be added here.
    nlohmann_json_j = Json::object();
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, text, original, x, y, w, h, shape, dark, tone, line_h,
                                             ink, paper))
    nlohmann_json_j["slant"] = shortest(nlohmann_json_t.slant);
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, weight, caps, ink_h, pitch, free))
}

std::vector<PageBox> page_boxes(const std::vector<ocr::Bubble>& bubbles) {
    std::vector<PageBox> out;
    out.reserve(bubbles.size());
    for (const auto& b : bubbles) out.push_back({b.x, b.y, b.w, b.h});
    return out;
}

// The upper median of the positive strokes: 2, 3, 5, 9 gives 5. With none it returns 0, which
// weight_of answers with 700.
float stroke_reference(const std::vector<std::optional<Lettering>>& letterings) {
    std::vector<float> strokes;
    for (const auto& l : letterings)
        if (l && l->stroke > 0.0f) strokes.push_back(l->stroke);
    if (strokes.empty()) return 0.0f;
    std::sort(strokes.begin(), strokes.end());
    return strokes[strokes.size() / 2];
}

std::vector<TranslatedBubble> assemble_bubbles(const std::vector<ocr::Bubble>& bubbles,
                                               const std::vector<std::string>& texts,
                                               const std::vector<std::optional<Lettering>>& letterings,
                                               const GreyImage* grey, const std::vector<PageBox>& boxes,
                                               float stroke_ref) {
    // The shortest list sets the count; extra items in the others are ignored.
    const std::size_t n = std::min({bubbles.size(), texts.size(), letterings.size()});
    std::vector<TranslatedBubble> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ocr::Bubble& b = bubbles[i];
        const PageBox box{b.x, b.y, b.w, b.h};
        TranslatedBubble t;
        t.text = texts[i];
        t.original = b.text;
        t.x = b.x, t.y = b.y, t.w = b.w, t.h = b.h;
        t.line_h = b.line_h;
        t.caps = b.caps;
        if (grey) {
            // Must come first, as the shape and tone measurements both take `dark`.
            t.dark = dark_background(*grey, box);
            t.shape = bubble_shape(*grey, box, boxes, t.dark);
            t.tone = background_tone(*grey, box, t.dark);
        }
        if (const auto& e = letterings[i]) {
            t.ink = e->ink, t.paper = e->paper, t.slant = e->slant, t.ink_h = e->ink_h, t.pitch = e->pitch;
            t.weight = weight_of(e->stroke, stroke_ref);
        } else {
            // Without a lettering, the colours follow from the background: white ink on dark,
            // near-black otherwise, on grey paper of the measured tone.
            t.ink = t.dark ? Rgb{255, 255, 255} : Rgb{17, 17, 17};
            t.paper = {t.tone, t.tone, t.tone};
        }
        // Free space is looked for only when no shape was found. Boxes equal to this one are left
        // out, so the bubble does not block itself.
        if (grey && !t.shape) {
            std::vector<PageBox> others;
            for (const auto& o : boxes)
                if (o != box) others.push_back(o);
            t.free = free_around(*grey, box, t.tone, others);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace kavrel::translate
