#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <set>

#include "lib/text.h"
#include "suwayomi/download_names.h"
#include "suwayomi/download_state.h"

namespace kavrel::suwayomi {

namespace fs = std::filesystem;
using organize::PlanVolume;

namespace {

std::string folder_label_of(const WantChapter& ch) { return sanitize_folder(chapter_folder_label(ch.number)); }

// The chapter folders packing would find for a plan volume, in its order: for each of its numbers
// the folder of the first wanted chapter with that number (wanted chapters are sorted, and share
// a folder when they share a number).
std::vector<std::string> volume_folder_labels(const DownloadCall& call, const PlanVolume& volume) {
    std::vector<std::string> out;
    for (double x : volume.chapters) {
        auto it = std::find_if(call.wanted.begin(), call.wanted.end(),
                               [x](const WantChapter& c) { return std::fabs(c.number - x) < MATCH_TOLERANCE; });
        if (it != call.wanted.end()) out.push_back(folder_label_of(*it));
    }
    return out;
}

// The pages a chapter folder ends up with: the largest page count among the chapters sharing it.
std::int64_t folder_page_count(DownloadCall& call, const std::string& label) {
    std::int64_t most = 0;
    for (const auto& ch : call.wanted)
        if (folder_label_of(ch) == label) most = std::max(most, chapter_page_count(call, ch));
    return most;
}

// "0007.jpg": the page number a download gives a page file.
std::optional<std::int64_t> page_number(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot < 4 || dot + 1 == name.size()) return std::nullopt;
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + dot, n);
    if (ec != std::errc() || end != name.data() + dot) return std::nullopt;
    return n;
}

// Each chapter present with pages of its own numbers, in order; pages given up when the volume
// was packed are the only ones that may be missing.
bool holds_chapters(const organize::PackedVolume& packed, organize::OutputFormat format,
                    const std::vector<std::int64_t>& pages) {
    const auto total = std::size_t(std::accumulate(pages.begin(), pages.end(), std::int64_t(0)));
    if (format.kind != organize::OutputFormat::Cbz) return packed.pages == total;
    if (packed.chapters.size() != pages.size()) return false;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        if (packed.chapters[k].empty()) return false;
        std::int64_t last = 0;
        for (const auto& name : packed.chapters[k]) {
            auto n = page_number(name);
            if (!n || *n <= last || *n > pages[k]) return false;
            last = *n;
        }
    }
    return true;
}

}  // namespace

std::vector<PlanVolume> whole_volume_plan(std::vector<double> numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::vector<PlanVolume> out;
    for (double x : numbers) out.push_back({std::uint32_t(std::clamp(x, 0.0, 4294967295.0)), {x}});
    return out;
}

void find_kept_volumes(DownloadCall& call) {
    const DownloadArgs& a = call.args;
    if (a.raw || a.plan.empty() || a.force) return;
    call.into_root = organize::volumes_in_root_for(call.series, a.format, a.volumes_in_root);
    if (call.entries_are_volumes) {
        std::vector<double> numbers;
        for (const auto& ch : call.wanted)  // sorted: equal numbers are neighbours
            if (numbers.empty() || std::fabs(numbers.back() - ch.number) >= MATCH_TOLERANCE)
                numbers.push_back(ch.number);
        call.checked_plan = whole_volume_plan(std::move(numbers));
    } else {
        call.checked_plan = a.plan;
    }

    std::set<std::string> kept_labels, needed_labels;
    for (const auto& volume : call.checked_plan) {
        const std::vector<std::string> labels = volume_folder_labels(call, volume);
        const fs::path file = organize::volume_file(call.series, a.format, a.name_template, *call.into_root,
                                                    organize::volume_label(volume.n));
        bool kept = false;
        if (!labels.empty() && path_taken(file)) {
            // A chapter without pages gets no folder, so packing left it out.
            std::vector<std::int64_t> pages;
            for (const auto& label : labels)
                if (std::int64_t n = folder_page_count(call, label); n >= 1) pages.push_back(n);
            const auto total = std::size_t(std::accumulate(pages.begin(), pages.end(), std::int64_t(0)));
            auto packed = pages.empty() ? std::nullopt : organize::read_packed_volume(file, a.format, total);
            if (packed && holds_chapters(*packed, a.format, pages)) {
                kept = true;
                call.kept.push_back({organize::VolumeResult{organize::volume_label(volume.n),
                                                            organize::range_text(volume.chapters.front(),
                                                                                 volume.chapters.back()),
                                                            pages.size(), utf8_lossy(file.native())},
                                     a.format.kind == organize::OutputFormat::Cbz && !packed->cover});
            }
        }
        (kept ? kept_labels : needed_labels).insert(labels.begin(), labels.end());
    }
    for (const auto& label : kept_labels)
        if (!needed_labels.contains(label)) call.kept_folders.insert(label);
}

}  // namespace kavrel::suwayomi
