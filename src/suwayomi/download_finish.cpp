#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "library/names.h"
#include "lib/text.h"
#include "suwayomi/download_state.h"

namespace kavrel::suwayomi {

namespace fs = std::filesystem;
using organize::PlanVolume;

namespace {

std::optional<double> folder_number(const fs::path& folder) {
    const std::string name = folder.filename().native();
    if (!is_valid_utf8(name)) return std::nullopt;
    return library::parse_num(name);
}

std::vector<double> sorted_folder_numbers(const DownloadCall& call, const std::vector<double>* only_near) {
    std::vector<double> out;
    for (const auto& folder : call.chapter_folders)
        if (auto n = folder_number(folder); n && (!only_near || near_any(*only_near, *n))) out.push_back(*n);
    std::sort(out.begin(), out.end());
    return out;
}

void announce_plan(const std::string& label, std::size_t volumes) {
    emit_progress("organize", 0, std::uint64_t(volumes) * 100, label);
}

// The source's entries are whole volumes: one volume per downloaded volume number. With volumes
// kept from an earlier run, whose chapters were not downloaded again, the plan they were found in.
std::vector<PlanVolume> plan_of_whole_volumes(const DownloadCall& call, const std::vector<PlanVolume>& plan) {
    const std::vector<double> volume_numbers = plan_volume_numbers(plan);
    std::vector<PlanVolume> out =
        call.kept.empty() ? whole_volume_plan(sorted_folder_numbers(call, &volume_numbers)) : call.checked_plan;
    announce_plan(fmt::format("Source lists whole volumes — packing {} tomes", out.size()), out.size());
    return out;
}

bool volume_like_name(std::string_view name) {
    const std::string s = ascii_lower(trim_unicode_ws(name));
    return s.starts_with("volume") || s.starts_with("vol.") || s.starts_with("vol ") || s == "vol";
}

// A source that packs one volume per file lists far fewer, far longer "chapters" than the plan.
bool packs_one_volume_per_file(const DownloadCall& call, const std::vector<PlanVolume>& plan) {
    const std::size_t f = call.chapter_folders.size(), v = plan.size(), w = call.wanted.size();
    std::size_t t = 0;
    for (const auto& vol : plan) t += vol.chapters.size();
    const auto q = std::size_t(std::count_if(call.wanted.begin(), call.wanted.end(),
                                             [](const WantChapter& c) { return volume_like_name(c.name); }));
    std::uint64_t entries = 0;
    for (const auto& folder : call.chapter_folders) entries += count_entries(folder);
    const std::uint64_t a = f == 0 ? 0 : entries / f;
    const bool named = w >= 2 && 2 * q >= w;
    const bool long_files = a >= 80 && f <= v + std::max<std::size_t>(1, v / 5);
    return f < t && f >= 2 && v >= 2 && t >= 2 * v && (named || long_files);
}

void gather_in_chapters_folder(const DownloadCall& call) {
    const fs::path chapters = call.series / "chapters";
    std::error_code ec;
    fs::create_directories(chapters, ec);
    for (const auto& folder : call.chapter_folders)
        if (is_folder(folder)) move_folder_no_replace(folder, chapters / folder.filename());
}

std::optional<std::string> unpacked_message(const DownloadCall& call, const std::vector<PlanVolume>& plan,
                                            const std::vector<organize::VolumeResult>& written) {
    std::vector<double> downloaded;
    for (const auto& folder : call.chapter_folders)
        if (auto n = folder_number(folder); n && is_folder(folder)) downloaded.push_back(*n);
    std::set<std::string> labels;
    for (const auto& v : written) labels.insert(v.n);
    std::vector<std::string> unpacked;
    for (const auto& vol : plan) {
        if (labels.contains(fmt::format("{:02}", vol.n))) continue;
        if (std::any_of(vol.chapters.begin(), vol.chapters.end(), [&](double x) { return near_any(downloaded, x); }))
            unpacked.push_back(fmt::format("Vol. {:02}", vol.n));
    }
    if (unpacked.empty()) return std::nullopt;
    return fmt::format("Downloaded the chapters but couldn't pack {} into a volume. The chapters were kept in {} — "
                       "retry the download to pack them.",
                       fmt::join(unpacked, ", "), utf8_lossy(call.series.native()));
}

}  // namespace

Result<std::vector<organize::VolumeResult>> finish_download(DownloadCall& call, std::vector<PlanVolume>& plan) {
    const DownloadArgs& a = call.args;
    if (a.raw || plan.empty()) {
        if (a.chapters_folder) gather_in_chapters_folder(call);
        return std::vector<organize::VolumeResult>{};
    }
    if (call.entries_are_volumes) {
        plan = plan_of_whole_volumes(call, plan);
    } else if (call.kept.empty() && packs_one_volume_per_file(call, plan)) {
        // (Kept volumes follow the plan as it is; their chapters have no folders to count.)
        std::vector<double> numbers = sorted_folder_numbers(call, nullptr);
        if (numbers.size() >= 2) {
            plan.clear();
            for (std::size_t k = 0; k < numbers.size(); ++k) plan.push_back({std::uint32_t(k + 1), {numbers[k]}});
            announce_plan(fmt::format("Source packs one volume per file — splitting into {} tomes", plan.size()),
                          plan.size());
        }
    }
    const bool into_root =
        call.into_root ? *call.into_root : organize::volumes_in_root_for(call.series, a.format, a.volumes_in_root);
    auto sink = [](std::uint64_t done, std::uint64_t total, const std::string& label) {
        emit_progress("organize", done, total, "VOL." + label);
    };
    // The job stays open (and a rerun after a crash keeps its volumes) until the loose folders
    // are put away, so that the chapters stay on disk until nothing needs them any more.
    call.packed_into = organize::output_folder(call.series, a.format, into_root);
    // Volumes kept from an earlier run are not packed again.
    auto kept_as = [&](const PlanVolume& v) -> const KeptVolume* {
        const std::string label = organize::volume_label(v.n);
        auto it = std::find_if(call.kept.begin(), call.kept.end(),
                               [&](const KeptVolume& k) { return k.volume.n == label; });
        return it == call.kept.end() ? nullptr : &*it;
    };
    std::vector<PlanVolume> to_pack;
    for (const auto& v : plan)
        if (!kept_as(v)) to_pack.push_back(v);
    // With every chapter packed already there may be no chapter folder to list at all.
    const bool nothing_loose = std::none_of(call.chapter_folders.begin(), call.chapter_folders.end(), is_folder);
    std::vector<organize::VolumeResult> written;
    if (call.kept.empty() || (!to_pack.empty() && !nothing_loose))
        written = TRY(organize::pack_by_plan(call.series, to_pack, a.format, a.name_template, into_root, a.force, sink,
                                             organize::JobEnd::ByCaller));
    if (!call.kept.empty()) {
        // Kept and new volumes together, in plan order.
        std::vector<organize::VolumeResult> all;
        for (const auto& v : plan) {
            if (const KeptVolume* k = kept_as(v)) all.push_back(k->volume);
            const std::string label = organize::volume_label(v.n);
            auto fresh = std::find_if(written.begin(), written.end(),
                                      [&](const organize::VolumeResult& w) { return w.n == label; });
            if (fresh != written.end()) all.push_back(*fresh);
        }
        written = std::move(all);
    }
    if (auto message = unpacked_message(call, plan, written)) return fail(std::move(*message));
    return written;
}

void end_download_job(const DownloadCall& call) {
    if (call.packed_into) organize::end_packing_job(*call.packed_into);
}

namespace {

constexpr std::size_t REMOVING_THREADS = 8;

// Removes the folders on several threads: freshly flushed pages are slow to unlink one after
// another (each waits on the file system's journal), and unlinks side by side share that wait.
void remove_folders(const std::vector<fs::path>& folders) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next++) < folders.size();) {
            std::error_code ec;
            fs::remove_all(folders[i], ec);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < std::min(REMOVING_THREADS, folders.size()); ++t) threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer threads than hoped: the ones started and this one share the rest.
    }
    worker();
    for (auto& t : threads) t.join();
}

}  // namespace

void put_away_loose_folders(DownloadCall& call) {
    if (!call.packed_into) return;
    if (call.args.delete_loose) {
        remove_folders(call.chapter_folders);
    } else {
        gather_in_chapters_folder(call);
    }
    end_download_job(call);
}

}  // namespace kavrel::suwayomi
