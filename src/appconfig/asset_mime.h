#pragma once
#include <string>
#include <string_view>

namespace kavrel {

// The media type the web view gets for an asset, from its extension (ASCII case ignored).
std::string asset_mime_type(std::string_view key);

}  // namespace kavrel
