#include "ocr/bubble.h"

namespace kavrel::ocr {

// The library's field macros, which name the JSON value and the record as below.
void to_json(Json& nlohmann_json_j, const Bubble& nlohmann_json_t) {
    nlohmann_json_j = Json::object();
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, text, x, y, w, h))
    if (nlohmann_json_t.outline) nlohmann_json_j["outline"] = *nlohmann_json_t.outline;
}

void from_json(const Json& nlohmann_json_j, Bubble& nlohmann_json_t) {
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM, text, x, y, w, h))
    auto outline = nlohmann_json_j.find("outline");
    if (outline != nlohmann_json_j.end() && !outline->is_null())
        nlohmann_json_t.outline = outline->get<std::array<double, 4>>();
    else
        nlohmann_json_t.outline.reset();
}

}  // namespace kavrel::ocr
