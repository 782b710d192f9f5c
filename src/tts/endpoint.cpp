#include "tts/endpoint.h"

#include <fmt/format.h>

#include "lib/text.h"

namespace kavrel::tts {

std::string endpoint(std::string_view base, std::string_view path) {
    std::string_view b = trim_unicode_ws(base);
    while (b.ends_with('/')) b.remove_suffix(1);
    // Once only: a slash this uncovers stays, and so does a second "/v1" before it.
    if (b.ends_with("/v1")) b.remove_suffix(3);
    return fmt::format("{}/v1/{}", b, path);
}

}  // namespace kavrel::tts
