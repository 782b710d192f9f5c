/*
 * Compares origins and addresses with the fixed list of own origins.
 */
#include "shell/own_origins.h"

#include <algorithm>

namespace kavrel::shell {

bool is_own_origin(std::string_view origin) {
    return std::ranges::find(OWN_ORIGINS, origin) != OWN_ORIGINS.end();
}

bool is_own_page(std::string_view uri) {
    return std::ranges::any_of(OWN_ORIGINS, [&](std::string_view o) {
        return uri.starts_with(o) && (uri.size() == o.size() || uri[o.size()] == '/');
    });
}

}  // namespace kavrel::shell
