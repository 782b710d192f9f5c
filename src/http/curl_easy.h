#pragma once
// What every libcurl transfer of ours shares, the client's and the front end's HTTP plug-in's.
#include <curl/curl.h>

#include <string>
#include <string_view>

#include "http/client.h"

namespace kavrel::http {

// Starts libcurl once for the process (before any thread uses it).
void ensure_curl();

// HTTP and HTTPS only, redirects never followed by curl itself, no signals (transfers run on
// worker threads), loopback never through a proxy from the environment, error text into `errbuf`
// (CURL_ERROR_SIZE bytes, kept alive for the transfer).
void set_common_options(CURL* easy, char* errbuf);

// The connect time-out, the stall limit (under one byte a second for `stall_time`) and the bound on
// the whole transfer (none when zero).
void set_time_limits(CURL* easy, const Limits& limits);

// curl's detailed text of a failure when it wrote one, else the code's general text.
std::string curl_error_text(CURLcode code, const char* errbuf);

// One line as curl hands it to a header callback.
struct HeaderLine {
    enum class Kind { Status, Field, End, Other };  // Other: a line that is none of these
    Kind kind = Kind::End;
    std::string name;   // Field: the header's name
    std::string value;  // Field: its value without leading white space; Status: the reason phrase
};
HeaderLine parse_header_line(std::string_view raw);

}  // namespace kavrel::http
