#pragma once
// What one series download carries between its stages (chapter loop, finishing, covers).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "http/client.h"
#include "mangadex/mangadex.h"
#include "suwayomi/download.h"

namespace kavrel::suwayomi {

// A volume an earlier run finished, kept as it is.
struct KeptVolume {
    organize::VolumeResult volume;
    bool needs_cover = false;  // a CBZ packed before its cover could be baked in
};

struct DownloadCall {
    const DownloadArgs& args;
    http::Client client;
    std::filesystem::path series;
    std::vector<WantChapter> wanted;
    bool entries_are_volumes = false;
    std::vector<std::filesystem::path> chapter_folders;  // in order of first use
    std::vector<std::string> created_folders;             // made by this call, in order
    std::uint64_t finished = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t window_bytes = 0;
    std::chrono::steady_clock::time_point window_start;
    std::uint64_t rate = 0;  // bytes per second
    std::vector<std::string> skipped;
    bool cancelled = false;
    bool created_series = false;
    mangadex::CoverMap covers;
    std::optional<std::filesystem::path> packed_into;  // the output folder, once packing has run
    std::map<std::int64_t, std::int64_t> page_counts;  // by chapter index, once asked for
    std::optional<bool> into_root;                     // decided once, before the chapters
    std::vector<organize::PlanVolume> checked_plan;    // the plan the finished volumes were found in
    std::vector<KeptVolume> kept;
    std::set<std::string> kept_folders;  // chapter folder names that only kept volumes hold
};

void emit_progress(std::string_view event, std::string phase, std::uint64_t done, std::uint64_t total,
                   std::string label, std::uint64_t bytes_per_sec = 0);
inline void emit_progress(std::string phase, std::uint64_t done, std::uint64_t total, std::string label,
                          std::uint64_t bytes_per_sec = 0) {
    emit_progress("suwayomi:progress", std::move(phase), done, total, std::move(label), bytes_per_sec);
}

// Fetches the pages of wanted chapter i into its folder, not yet flushed (flush_folder); a failure
// to write ends the call.
Status fetch_chapter_pages(DownloadCall& call, std::size_t i, const std::filesystem::path& folder,
                           std::int64_t page_count);
// Puts a chapter's pages on disk: one flush of the folder's file system.
Status flush_folder(const std::filesystem::path& folder);

// Regular files directly in the folder, unfinished ".part" pages left out; 0 when unreadable.
std::uint64_t count_pages(const std::filesystem::path& folder);
// Every direct entry, files and folders alike; 0 when unreadable.
std::uint64_t count_entries(const std::filesystem::path& folder);

// The finishing stage: the volumes written, or the error that ends the command. The chapter
// folders are put away (deleted or moved into "chapters") by put_away_loose_folders, last of all.
Result<std::vector<organize::VolumeResult>> finish_download(DownloadCall& call,
                                                            std::vector<organize::PlanVolume>& plan_used);
void put_away_loose_folders(DownloadCall& call);
// Ends the packing job of a call that failed after packing began.
void end_download_job(const DownloadCall& call);

// The page count of a wanted chapter: its details' when they give one, else the list's; asked once.
std::int64_t chapter_page_count(DownloadCall& call, const WantChapter& ch);

// Before any page is fetched: the planned volumes an earlier run of this download finished (the
// file under the volume's name holds the plan's chapters with their pages), so that a rerun
// neither fetches their chapters again nor stops on their files. Not with force, raw or no plan.
void find_kept_volumes(DownloadCall& call);

// One volume per number, ascending, numbered by the number itself.
std::vector<organize::PlanVolume> whole_volume_plan(std::vector<double> numbers);

// The cover stage around the chapter loop; neither step fails.
void pre_resolve_covers(DownloadCall& call);
std::vector<std::pair<std::int64_t, std::string>> add_download_covers(
    DownloadCall& call, const std::vector<organize::VolumeResult>& volumes, std::size_t plan_length);

// Chapter and volume numbers match when closer than this.
inline constexpr double MATCH_TOLERANCE = 1e-6;
bool near_any(const std::vector<double>& numbers, double x);
// Each plan volume's number, in plan order.
std::vector<double> plan_volume_numbers(const std::vector<organize::PlanVolume>& plan);

bool is_folder(const std::filesystem::path& path);

// Moves a folder to a name that must not exist yet; false when it could not.
bool move_folder_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kavrel::suwayomi
