#pragma once
// A series downloaded from the user's Suwayomi server straight into the library: the wanted
// chapters fetched page by page into chapter folders, then packed into volumes that follow the
// volume plan, with MangaDex covers for CBZ volumes. Blocks on the network and the disk: run it on
// the blocking pool. Stops at the next chapter or page once SUWA_CANCEL is set.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "organize/organize.h"
#include "suwayomi/rest.h"

namespace kavrel::suwayomi {

struct DownloadArgs {
    explicit DownloadArgs(Conn c) : conn(std::move(c)) {}
    Conn conn;
    std::int64_t manga_id = 0;
    std::string library_root;
    std::string series_name;
    std::vector<organize::PlanVolume> plan;
    organize::OutputFormat format;
    std::optional<std::string> name_template;
    bool delete_loose = false;
    bool raw = false;
    bool chapters_folder = false;
    bool volumes_in_root = false;
    bool force = false;
};

// Payload of "suwayomi:progress" and "suwayomi:page-skipped".
struct SuwaProgress {
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string label;
    std::uint64_t bytes_per_sec = 0;
};
KAVREL_JSON_RECORD(SuwaProgress, phase, done, total, label, bytes_per_sec)

struct DownloadResult {
    std::string series_path;
    std::uint64_t chapters_downloaded = 0;
    std::vector<organize::VolumeResult> volumes;
    bool cancelled = false;
    std::vector<std::pair<std::int64_t, std::string>> volume_covers;
    std::vector<std::string> skipped_pages;
    std::uint64_t bytes_downloaded = 0;
    std::vector<std::string> partial_paths;
};
KAVREL_JSON_RECORD(DownloadResult, series_path, chapters_downloaded, volumes, cancelled, volume_covers, skipped_pages,
                   bytes_downloaded, partial_paths)

// One chapter entry of the server's list chosen for download.
struct WantChapter {
    std::string name;
    std::int64_t index = 0;  // the chapter's number in the server's paths
    double number = 0;
    std::int64_t page_count = 0;
};

// Expects SUWA_CANCEL to have been cleared when the call was accepted.
Result<DownloadResult> download_series(const DownloadArgs& args);

struct RedownloadNames {
    std::vector<std::string> chapters;
    std::vector<std::string> volumes;
};
KAVREL_JSON_RECORD(RedownloadNames, chapters, volumes)

// The names a forced re-download would save its copies under, from the disk as it is now.
RedownloadNames redownload_names(const std::filesystem::path& library_root, const std::string& series_name,
                                 const std::vector<double>& chapters, const std::vector<std::int64_t>& volumes,
                                 organize::OutputFormat format, const std::optional<std::string>& name_template,
                                 bool volumes_in_root);

void register_download_commands(CommandTable& table);

}  // namespace kavrel::suwayomi
