/*
 * Turns arriving bytes into a request with Beast's parser. parse_step feeds it the caller's
 * buffer; the callbacks run inside that call and copy the head into strings and body bytes into
 * pending. The caller repeats on Progress, appends more input on NeedMore and gives up on
 * Malformed.
 */
#include "http/request_parser.h"

#include <limits>

namespace kavrel::http {

namespace beast = boost::beast;

RequestParser::RequestParser() {
    header_limit(HEADER_LIMIT);
    body_limit(std::numeric_limits<std::uint64_t>::max());  // handlers set their own limits
}

void RequestParser::on_request_impl(beast::http::verb, beast::string_view method_str, beast::string_view target_str,
                                    int version_, beast::error_code&) {
    // The views are valid only during the callback, so the text is copied. The target stays as
    // sent, without decoding.
    method.assign(method_str.data(), method_str.size());
    target.assign(target_str.data(), target_str.size());
    version = version_;
}

void RequestParser::on_field_impl(beast::http::field, beast::string_view name, beast::string_view value,
                                  beast::error_code&) {
    fields.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code&) {
    pending.append(body.data(), body.size());
    return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) {
    // Only chunk data arrives here, so pending looks the same for chunked and plain bodies.
    pending.append(body.data(), body.size());
    return body.size();
}

ParseStep parse_step(RequestParser& parser, std::string& input, std::string* error) {
    beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    // Done whatever ec holds, so input begins with the first byte not yet taken.
    input.erase(0, used);
    if (ec == beast::http::error::need_more) {
        // Beast waits for the end of the head before it counts it; an unfinished head that is
        // already past the limit will never be taken.
        if (!parser.is_header_done() && input.size() > HEADER_LIMIT) {
            // An unfinished head of 65536 bytes may still wait for more; one of 65537 ends here.
            if (error) *error = "header limit exceeded";
            return ParseStep::Malformed;
        }
        return ParseStep::NeedMore;
    }
    if (ec) {
        if (error) *error = ec.message();
        return ParseStep::Malformed;
    }
    return ParseStep::Progress;
}

}  // namespace kavrel::http
