/*
 * Splits text into sentence spans with ICU and later puts translated sentences back in their
 * places. Spans are byte offsets into the original UTF-8 text and leave out the whitespace around
 * each sentence. Because reassemble copies whatever lies between spans from the source, the
 * spacing survives translation. It must therefore get the same text that the spans were made from.
 */
#include "drovask/segment.h"

#include <algorithm>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "utf8.h"

namespace drovask::segment {

namespace {

// Deleters for the ICU handles, so that each early return in boundaries releases what was opened.
struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};
struct BreakCloser {
    void operator()(UBreakIterator* b) const { ubrk_close(b); }
};

// All sentence-boundary byte offsets of text, 0 and its length included.
std::vector<std::size_t> boundaries(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    // When ICU fails, the whole text becomes one sentence instead of an error.
    if (U_FAILURE(status)) return {0, text.size()};
    std::unique_ptr<UBreakIterator, BreakCloser> bi(ubrk_open(UBRK_SENTENCE, "", nullptr, 0, &status));
    if (U_FAILURE(status)) return {0, text.size()};
    ubrk_setUText(bi.get(), ut.get(), &status);
    if (U_FAILURE(status)) return {0, text.size()};
    std::vector<std::size_t> out;
    // ICU reports positions in the text's native units, which are bytes for a UText opened on
    // UTF-8.
    for (int32_t b = ubrk_first(bi.get()); b != UBRK_DONE; b = ubrk_next(bi.get()))
        out.push_back(static_cast<std::size_t>(b));
    // The caller pairs neighbouring offsets, so a missing 0 or end would lose the text on that
    // side.
    if (out.empty() || out.front() != 0) out.insert(out.begin(), 0);
    if (out.back() != text.size()) out.push_back(text.size());
    return out;
}

} // namespace

std::vector<Span> UnicodeSegmenter::sentences(std::string_view text) const {
    if (text.empty()) return {};
    const auto b = boundaries(text);
    std::vector<Span> spans;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i + 1] <= b[i]) continue;
        const std::string_view piece = text.substr(b[i], b[i + 1] - b[i]);
        const std::string_view trimmed = utf8::trim(piece);
        if (trimmed.empty()) continue;
        // The trimmed view points into piece, so the pointer difference counts the leading bytes
        // removed. A piece " Hi. " at offset 10 gives the span 11 to 14.
        const std::size_t start = b[i] + static_cast<std::size_t>(trimmed.data() - piece.data());
        spans.push_back({start, start + trimmed.size()});
    }
    return spans;
}

// With spans 0-2 and 3-5 of "A. B." and translations "X." and "Y.", the result is "X. Y.". A span
// without a translation adds nothing, and the text around it is still copied.
std::string reassemble(std::string_view text, const std::vector<Span>& spans,
                       const std::vector<std::string>& translations) {
    if (spans.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Spans from a segmenter are increasing and inside the text; clamp anyway.
        const std::size_t start = std::clamp(spans[i].start, at, text.size());
        // Using start as the lower limit keeps end from falling before it, so at never moves
        // backwards.
        const std::size_t end = std::clamp(spans[i].end, start, text.size());
        out.append(text.substr(at, start - at));
        if (i < translations.size()) out.append(translations[i]);
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace drovask::segment
