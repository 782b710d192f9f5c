// libFuzzer target: the HTTP server's reading of request heads (and the body bytes behind them)
// as they arrive. The same bytes fed at once and in small pieces must give the same head and
// body, and a step that reports progress must have taken bytes, or the server's read loop would
// spin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request_parser.h"

namespace {

using kavrel::http::ParseStep;
using kavrel::http::RequestParser;

struct Outcome {
    bool malformed = false;
    bool head_done = false;
    bool done = false;
    std::string method, target, fields, body;
};

// Steps the parser over what `input` holds, as the server does between reads.
void drain(RequestParser& p, std::string& input, Outcome& out) {
    while (!out.malformed && !input.empty() && !p.is_done()) {
        const auto before = input.size();
        const bool head_before = p.is_header_done();
        const auto pending_before = p.pending.size();
        const auto step = kavrel::http::parse_step(p, input);
        if (step == ParseStep::Malformed) {
            out.malformed = true;
            return;
        }
        if (step == ParseStep::NeedMore) return;
        if (input.size() == before && p.is_header_done() == head_before && p.pending.size() == pending_before &&
            !p.is_done())
            std::abort();  // progress that took nothing
        out.body += p.pending;
        p.pending.clear();
    }
}

Outcome read(std::string_view bytes, std::size_t piece) {
    RequestParser p;
    Outcome out;
    std::string input;
    for (std::size_t at = 0; at < bytes.size() && !out.malformed && !p.is_done(); at += piece) {
        input.append(bytes.substr(at, piece));
        drain(p, input, out);
    }
    out.head_done = p.is_header_done();
    out.done = p.is_done();
    if (out.head_done) {
        out.method = p.method;
        out.target = p.target;
        for (const auto& [k, v] : p.fields) out.fields += k + ':' + v + '\n';
        if (out.fields.size() > kavrel::http::HEADER_LIMIT) std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = read(bytes, bytes.size() + 1);
    const auto pieces = read(bytes, piece);
    // Beast may see a bad byte of an unfinished head in one buffer and not yet in pieces; either
    // way no head is taken. What matters is that no head is taken one way and refused the other.
    if (whole.head_done != pieces.head_done && !whole.malformed && !pieces.malformed) std::abort();
    if (whole.head_done && pieces.head_done &&
        (whole.method != pieces.method || whole.target != pieces.target || whole.fields != pieces.fields))
        std::abort();
    if (!whole.malformed && !pieces.malformed && (whole.body != pieces.body || whole.done != pieces.done)) std::abort();
    return 0;
}
