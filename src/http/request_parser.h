#pragma once
// The server's reading of a request as its bytes arrive: Beast's request parser, with the head
// kept as plain strings and body bytes held until a handler reads them.
#include <string>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "http/server.h"

namespace kavrel::http {

inline constexpr std::size_t HEADER_LIMIT = 64 * 1024;

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    RequestParser();

    std::string method;
    std::string target;
    int version = 11;
    std::vector<Header> fields;
    std::string pending;  // body bytes not yet read by the handler

private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method_str,
                         boost::beast::string_view target_str, int version_, boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code&) override;
    void on_finish_impl(boost::beast::error_code&) override {}
};

enum class ParseStep {
    Progress,   // the parser took bytes: the head may be complete, or body bytes wait in `pending`
    NeedMore,   // what `input` holds is not enough for the next step
    Malformed,  // not HTTP, or a head past HEADER_LIMIT
};

// Feeds `input` to the parser and drops from it what was used. `error` gets the parser's words
// for malformed input.
ParseStep parse_step(RequestParser& parser, std::string& input, std::string* error = nullptr);

}  // namespace kavrel::http
