#include "ocr/bubble.h"

namespace kavrel::ocr {

void to_json(Json& j, const Bubble& b) {
    j = Json::object();
    j["text"] = b.text;
    j["x"] = b.x;
    j["y"] = b.y;
    j["w"] = b.w;
    j["h"] = b.h;
    if (b.outline) j["outline"] = *b.outline;
}

void from_json(const Json& j, Bubble& b) {
    j.at("text").get_to(b.text);
    j.at("x").get_to(b.x);
    j.at("y").get_to(b.y);
    j.at("w").get_to(b.w);
    j.at("h").get_to(b.h);
    auto outline = j.find("outline");
    if (outline != j.end() && !outline->is_null()) b.outline = outline->get<std::array<double, 4>>();
    else b.outline.reset();
}

}  // namespace kavrel::ocr
