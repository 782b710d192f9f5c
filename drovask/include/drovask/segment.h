#pragma once
// Sentence spans of a text, and putting translated sentences back in place.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drovask::segment {

// Byte range of one sentence, trimmed of white space at both ends.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

class Segmenter {
public:
    virtual ~Segmenter() = default;
    // Non-overlapping, increasing spans in text order.
    virtual std::vector<Span> sentences(std::string_view text) const = 0;
};

// Unicode default sentence boundaries (no language tailoring).
class UnicodeSegmenter final : public Segmenter {
public:
    std::vector<Span> sentences(std::string_view text) const override;
};

// The text with each span replaced by its translation; everything between the
// spans (and before the first, after the last) stays as it was.
std::string reassemble(std::string_view text, const std::vector<Span>& spans,
                       const std::vector<std::string>& translations);

} // namespace drovask::segment
