/*
 * Ranks chapters by number, then by label; the stable sort leaves chapters equal in both in their
 * incoming order.
 */
#include "library/chapter.h"

#include <algorithm>
#include <limits>

namespace kavrel::library {

bool chapter_before(const std::optional<double>& num_a, std::string_view label_a, const std::optional<double>& num_b,
                    std::string_view label_b) {
    // The largest double stands in for a missing number, so 2 precedes 10 and both precede an
    // unnumbered chapter.
    constexpr double NONE = std::numeric_limits<double>::max();
    double ka = num_a.value_or(NONE), kb = num_b.value_or(NONE);
    if (ka < kb) return true;
    if (kb < ka) return false;
    return label_a < label_b;
}

void sort_chapters(std::vector<Chapter>& chapters) {
    std::stable_sort(chapters.begin(), chapters.end(), [](const Chapter& a, const Chapter& b) { return chapter_before(a, b); });
}

}  // namespace kavrel::library
