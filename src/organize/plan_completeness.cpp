#include <algorithm>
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

// "X v01 c003.cbz", "Vol. 2 Ch. 9": a chapter's own archive, though its name carries the volume.
bool names_a_chapter(std::string_view name) {
    std::vector<std::string> tokens;
    std::string token;
    for (char ch : name) {
        if (is_ascii_alpha(ch) || is_ascii_digit(ch)) {
            token.push_back(ascii_lower(ch));
        } else if (!token.empty()) {
            tokens.push_back(std::move(token));
            token.clear();
        }
    }
    if (!token.empty()) tokens.push_back(std::move(token));
    auto digits = [](std::string_view t) { return !t.empty() && std::all_of(t.begin(), t.end(), is_ascii_digit); };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::string& t = tokens[k];
        for (std::string_view word : {"chapter", "chap", "ch", "c"}) {
            if (t.size() > word.size() && t.starts_with(word) && digits(std::string_view(t).substr(word.size())))
                return true;
            if (t == word && k + 1 < tokens.size() && digits(tokens[k + 1])) return true;
        }
    }
    return false;
}

// The first plan volume whose number is the volume marker in the archive's file name.
const PlanVolume* plan_volume_of(const fs::path& archive, const std::vector<PlanVolume>& plan) {
    std::string file_name = archive.filename().native();
    if (!is_valid_utf8(file_name)) return nullptr;
    auto x = library::marker_volume_num(file_name);
    if (!x) return nullptr;
    for (const auto& v : plan)
        if (std::fabs(double(v.n) - *x) < MATCH_TOLERANCE) return &v;
    return nullptr;
}

// The chapter numbers the series holds. An archive named with a plan volume's marker gives that
// volume's numbers: a multi-chapter one by position, a flat one (the whole volume as one chapter,
// as shops and our own packer write them) all of them, since its own number is the volume's; not a
// flat archive named for one chapter of it.
std::vector<double> numbers_held(const std::vector<library::Chapter>& chapters, const std::vector<PlanVolume>& plan) {
    std::vector<double> nums;
    nums.reserve(chapters.size());
    for (std::size_t i = 0; i < chapters.size();) {
        const auto& c = chapters[i];
        const PlanVolume* volume = c.kind == library::ChapterKind::Archive ? plan_volume_of(c.path, plan) : nullptr;
        if (!is_archive_part(c)) {
            if (volume && !names_a_chapter(c.path.filename().native()))
                nums.insert(nums.end(), volume->chapters.begin(), volume->chapters.end());
            else if (c.num) nums.push_back(*c.num);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < chapters.size() && is_archive_part(chapters[end]) && chapters[end].path == c.path) ++end;
        for (std::size_t t = 0; i + t < end; ++t) {
            if (!volume) {
                if (chapters[i + t].num) nums.push_back(*chapters[i + t].num);
            } else if (t < volume->chapters.size()) {
                nums.push_back(volume->chapters[t]);
            }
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
    auto nums = numbers_held(*listing, plan);
    std::vector<VolCompleteness> out;
    out.reserve(plan.size());
    for (const auto& v : plan) {
        VolCompleteness c{v.n, v.chapters.size(), 0, {}};
        for (double x : v.chapters) {
            bool found = std::any_of(nums.begin(), nums.end(), [&](double n) { return std::fabs(n - x) < MATCH_TOLERANCE; });
            if (found) ++c.present;
            else c.missing.push_back(x);
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace kavrel::organize
