/*
 * Holds what libcurl transfers share: the global start, the common options and time limits, the
 * choice of error text and the splitting of header lines. ensure_curl comes first, then the two
 * option setters on a fresh or reset handle, since a reset drops what they set.
 */
#include "http/curl_easy.h"

namespace kavrel::http {

void ensure_curl() {
    // The static's initializer runs once, and threads that arrive meanwhile wait for it.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

void set_common_options(CURL* e, char* errbuf) {
    errbuf[0] = '\0';
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
}

void set_time_limits(CURL* e, const Limits& limits) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This option counts whole seconds, unlike the millisecond options around it.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(limits.stall_time.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count()));
}

std::string curl_error_text(CURLcode code, const char* errbuf) {
    return errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

HeaderLine parse_header_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    HeaderLine out;
    // "HTTP/1.1 404 Not Found" gives the value "Not Found", the text after the second space;
    // "HTTP/2 200" has no second space and leaves it empty.
    if (line.starts_with("HTTP/")) {
        out.kind = HeaderLine::Kind::Status;
        auto sp = line.find(' ');
        auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
        if (sp2 != std::string_view::npos) out.value = std::string(line.substr(sp2 + 1));
        return out;
    }
    if (line.empty()) return out;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        out.kind = HeaderLine::Kind::Other;
        return out;
    }
    out.kind = HeaderLine::Kind::Field;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    out.name = std::string(line.substr(0, colon));
    out.value = std::string(value);
    return out;
}

}  // namespace kavrel::http
