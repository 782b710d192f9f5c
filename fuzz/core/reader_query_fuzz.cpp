// libFuzzer target: the reader address grammar (query keys, indices, Base64url).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base64url.h"
#include "reader/reader_scheme.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto q = kavrel::reader::parse_reader_query(text);
    (void)kavrel::reader::parse_query_index(text);
    auto decoded = kavrel::base64url_decode(q.p);
    // What decodes encodes back to the same text.
    if (decoded && kavrel::base64url_encode(*decoded) != q.p) std::abort();
    auto again = kavrel::base64url_decode(kavrel::base64url_encode(text));
    if (!again || *again != text) std::abort();
    return 0;
}
