#pragma once
// Custom URI schemes (reader, music) are answered by plain functions of the core; the host turns
// them into web-view responses (desktop shell) or HTTP responses (test host).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel {

struct SchemeRequest {
    std::string uri;     // the whole address as the web view saw it, e.g. reader://localhost/page?...
    std::string method;  // "GET" mostly
    std::vector<std::pair<std::string, std::string>> headers;

    // First header of that name, compared without regard to ASCII case; empty when absent.
    std::string header(std::string_view name) const;
};

struct SchemeResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;

    void set_header(std::string name, std::string value);
    std::string header(std::string_view name) const;
};

// Base of the addresses the core builds for a scheme ("reader://localhost/"); the test host replaces
// it with its own HTTP base so pages load in a plain browser.
std::string scheme_base(std::string_view scheme);
void set_scheme_base(std::string_view scheme, std::string base);

}  // namespace kavrel
