/*
 * Runs brotli's streaming decoder over a whole input held in memory, doubling the output buffer
 * whenever it fills. Failures come back as a Result, and the unique_ptr frees the decoder on every
 * return path.
 */
#include "appconfig/brotli_decode.h"

#include <brotli/decode.h>

#include <memory>

namespace kavrel {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed,
                                                    std::size_t size_hint) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return fail("brotli: out of memory");
    // Without a hint, 100 compressed bytes start with a 464-byte buffer; the added 64 keeps the
    // size above zero for empty input, so that doubling can grow it.
    std::vector<std::uint8_t> out(size_hint > 0 ? size_hint : compressed.size() * 4 + 64);
    const std::uint8_t* next_in = compressed.data();
    std::size_t avail_in = compressed.size();
    std::size_t produced = 0;
    for (;;) {
        // Taken afresh each round, since the resize below may move the storage.
        std::uint8_t* next_out = out.data() + produced;
        std::size_t avail_out = out.size() - produced;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        produced = out.size() - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // The input must be exactly one stream.
            if (avail_in != 0) return fail("brotli: trailing bytes after the stream");
            out.resize(produced);
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("brotli: truncated stream");
        return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

}  // namespace kavrel
