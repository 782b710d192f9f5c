#pragma once
#include <nlohmann/json.hpp>

namespace kavrel {
using Json = nlohmann::json;
}
