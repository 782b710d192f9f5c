#pragma once
// The origins under which the shell shows the front end's own pages.
#include <array>
#include <string_view>

namespace kavrel::shell {

// The custom scheme the front end's files are served from.
inline constexpr std::string_view APP_SCHEME = "kavrel-app";

// The three forms a web view may give our own pages; nothing else (no port, no case change) counts.
inline constexpr std::array<std::string_view, 3> OWN_ORIGINS = {
    "kavrel-app://localhost",
    "http://kavrel-app.localhost",
    "https://kavrel-app.localhost",
};

// Byte-for-byte comparison with the three own origins.
bool is_own_origin(std::string_view origin);

// True when `uri` is an address inside one of the own origins (the origin followed by "/" or the end).
bool is_own_page(std::string_view uri);

}  // namespace kavrel::shell
