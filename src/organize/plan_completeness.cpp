#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "library/listing_cache.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "organize/organize.h"

namespace kavrel::organize {

namespace fs = std::filesystem;

namespace {

constexpr double MATCH_TOLERANCE = 0.000001;

bool is_archive_part(const library::Chapter& c) { return c.kind == library::ChapterKind::Archive && c.inner; }

// Each chapter's number, where a multi-chapter archive named with a plan volume's marker gives
// its chapters that volume's numbers by position.
std::vector<std::optional<double>> effective_numbers(const std::vector<library::Chapter>& chapters,
                                                     const std::vector<PlanVolume>& plan) {
    std::vector<std::optional<double>> nums;
    nums.reserve(chapters.size());
    for (std::size_t i = 0; i < chapters.size();) {
        if (!is_archive_part(chapters[i])) {
            nums.push_back(chapters[i].num);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < chapters.size() && is_archive_part(chapters[end]) && chapters[end].path == chapters[i].path) ++end;
        const PlanVolume* volume = nullptr;
        std::string file_name = chapters[i].path.filename().native();
        if (is_valid_utf8(file_name)) {
            if (auto x = library::marker_volume_num(file_name)) {
                for (const auto& v : plan)
                    if (std::fabs(double(v.n) - *x) < MATCH_TOLERANCE) {
                        volume = &v;
                        break;
                    }
            }
        }
        for (std::size_t t = 0; i + t < end; ++t) {
            if (volume) nums.push_back(t < volume->chapters.size() ? std::optional(volume->chapters[t]) : std::nullopt);
            else nums.push_back(chapters[i + t].num);
        }
        i = end;
    }
    return nums;
}

}  // namespace

Result<std::vector<VolCompleteness>> plan_completeness_blocking(const std::string& path,
                                                               const std::vector<PlanVolume>& plan) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path));
    auto listing = library::list_chapters_cached(path);
    auto nums = effective_numbers(*listing, plan);
    std::vector<VolCompleteness> out;
    out.reserve(plan.size());
    for (const auto& v : plan) {
        VolCompleteness c{v.n, v.chapters.size(), 0, {}};
        for (double x : v.chapters) {
            bool found = std::any_of(nums.begin(), nums.end(),
                                     [&](const std::optional<double>& n) { return n && std::fabs(*n - x) < MATCH_TOLERANCE; });
            if (found) ++c.present;
            else c.missing.push_back(x);
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace kavrel::organize
