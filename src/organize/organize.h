#pragma once
// The volume organizer: a series' loose chapters packed into CBZ, EPUB or PDF volume files of a
// fixed number of chapters or by a volume plan, the candidates under a library root, how complete
// a plan is, and undo by deleting what an organize wrote. Volumes are written page by page into
// "{stem}.{ext}.part" beside their final name and renamed when complete; nothing is overwritten.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "library/chapter.h"
#include "organize/output_file.h"
#include "reader/page_loc.h"

namespace kavrel::organize {

struct OutputFormat {
    enum Kind { Cbz, Cbr, Epub, Pdf };
    Kind kind = Cbz;

    // Trimmed, ASCII-lower-cased, one optional leading "."; else "Unsupported output format: {}".
    static Result<OutputFormat> parse(std::string_view text);
    // "cbz", "cbr", "epub" or "pdf": the extension and the suffix of the output folder name.
    std::string_view text() const;
    // "volumes cbz" and so on.
    std::string output_dir_name() const;
    bool operator==(const OutputFormat&) const = default;
};

struct PlanVolume {
    std::uint32_t n = 0;
    std::vector<double> chapters;
};
// Reads one plan volume from the object at `pointer` of the call ("/plan/0"), with the record
// reader's messages ("missing field `n`", "duplicate field `chapters`").
Result<PlanVolume> read_plan_volume(const Args& args, const Json& value, const std::string& pointer);
// The argument `key` as a list of plan volumes, its errors wrapped as an argument error.
Result<std::vector<PlanVolume>> read_plan(const Args& args, std::string_view key);

struct VolumeResult {
    std::string n;
    std::string range;
    std::uint64_t chapters = 0;
    std::string file;
};
KAVREL_JSON_RECORD(VolumeResult, n, range, chapters, file)

struct OrganizeProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string label;
};
KAVREL_JSON_RECORD(OrganizeProgress, done, total, label)

// (done, total, bare volume label such as "01").
using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& label)>;
using PercentFn = std::function<void(std::uint64_t percent)>;

// Two digits at least: 1 -> "01", 100 -> "100".
std::string volume_label(std::uint64_t n);
// "Ch. {}–{}" with plain number texts.
std::string range_text(double first, double last);

// A packing job marks its output folder while it writes, and clears the mark when it ends, with
// its volumes or with an error; only a crash leaves it. A run that finds the mark of a crashed job
// keeps each volume that job finished (the file at the volume's name holds exactly the entries
// this run would write) and answers it as written; otherwise an existing file still stops the
// run. The mark is a hidden empty file, ".kavrel-packing".
std::filesystem::path unfinished_mark(const std::filesystem::path& out_dir);
// The folder a packer writes into: the series folder with `into_root`, else "volumes {format}".
std::filesystem::path output_folder(const std::filesystem::path& series, OutputFormat format, bool into_root);
// Clears the mark once the job's caller is done with its volumes.
void end_packing_job(const std::filesystem::path& out_dir);
// Whether pack_by_plan ends the job when it returns, or leaves that to its caller, which has more
// to do before the job is over (and calls end_packing_job then, also after a failure).
enum class JobEnd { WithPacking, ByCaller };

Result<std::vector<VolumeResult>> pack_volumes(const std::filesystem::path& series, std::uint64_t per_volume,
                                               OutputFormat format, const std::optional<std::string>& name_template,
                                               const ProgressSink& sink);
Result<std::vector<VolumeResult>> pack_by_plan(const std::filesystem::path& series, const std::vector<PlanVolume>& plan,
                                               OutputFormat format, const std::optional<std::string>& name_template,
                                               bool into_root, bool unique, const ProgressSink& sink,
                                               JobEnd end = JobEnd::WithPacking);

// The file pack_by_plan writes volume `label` of the series to (before any unique numbering).
std::filesystem::path volume_file(const std::filesystem::path& series, OutputFormat format,
                                  const std::optional<std::string>& name_template, bool into_root,
                                  std::string_view label);

// What a volume file this packer finished holds, read back from it: for CBZ the page names of each
// of its chapters in order ("0001.jpg" of the entry "001_0001_0001.jpg") and whether a cover was
// baked in; for EPUB and PDF only the page count. None when the file is no volume of ours.
struct PackedVolume {
    std::vector<std::vector<std::string>> chapters;  // CBZ only
    std::size_t pages = 0;
    bool cover = false;
};
std::optional<PackedVolume> read_packed_volume(const std::filesystem::path& file, OutputFormat format,
                                               std::size_t expected_pages);

// One page of a volume, located but not read yet.
struct VolumePage {
    std::size_t chapter = 0;  // position of its chapter in the volume, from 0
    reader::PageLoc loc;
};

// The pages of one volume in reading order. Pages are read one at a time while a writer runs,
// so memory holds one page, whatever the size of the volume.
class VolumePages {
public:
    VolumePages(std::vector<library::Chapter> chapters, std::vector<VolumePage> pages)
        : chapters_(std::move(chapters)), pages_(std::move(pages)) {}
    // Located pages (some may still turn out unreadable).
    std::size_t size() const { return pages_.size(); }
    bool empty() const { return pages_.empty(); }

    // Reads page after page and hands each readable one to `page` with its entry name in the
    // volume ("{:03}_{:04}_{}"); unreadable pages are left out and do not take a number. `step`
    // follows every located page (its position from 0), read or not. Stops at the first failure
    // of `page`.
    using PageFn = std::function<Status(const std::string& name, std::span<const std::uint8_t> bytes)>;
    Status for_each(const PageFn& page, const std::function<void(std::size_t index)>& step = {}) const;
    // The entry names for_each gives when every located page reads.
    std::vector<std::string> entry_names() const;
    // How many pages the last for_each handed on.
    std::size_t delivered() const { return delivered_; }

private:
    std::vector<library::Chapter> chapters_;
    std::vector<VolumePage> pages_;
    mutable std::size_t delivered_ = 0;
};

// Gathers the pages of the volume's chapters (in volume order), calling `percent` after each
// chapter with 5 + 25·(k+1)/c. Never fails: what cannot be read contributes nothing.
VolumePages collect_volume_pages(std::span<const library::Chapter> chapters, const PercentFn& percent);

// The safe file stem from the user's template ("{slug}_v{volume2}" when none); never empty.
std::string volume_file_stem(const std::optional<std::string>& name_template, std::string_view series_name,
                             std::string_view slug, std::string_view label);

// Writers: create or truncate `dest` (the caller's temporary), write every readable page, flush
// it to disk and answer `dest` as text. The caller removes the file after a failure.
Result<std::string> write_cbz(const std::filesystem::path& dest, const VolumePages& pages, const PercentFn& percent);
// The same, the file written but not yet flushed: its `close` flushes it.
Result<OutputFile> write_cbz_unflushed(const std::filesystem::path& dest, const VolumePages& pages,
                                       const PercentFn& percent);
Result<std::string> write_epub(const std::filesystem::path& dest, std::string_view title, const VolumePages& pages,
                               const PercentFn& percent);
Result<std::string> write_pdf(const std::filesystem::path& dest, std::string_view title, const VolumePages& pages,
                              const PercentFn& percent);

// The page count in the page tree of a PDF that write_pdf finished (read from its end, which
// holds about `expected` pages); none for any other file.
std::optional<std::size_t> pdf_page_count(const std::filesystem::path& path, std::size_t expected);
// The entries write_epub writes, in order, for pages of these entry names.
std::vector<std::string> epub_entry_names(std::span<const std::string> page_names);

struct OrganizeCandidate {
    std::string title;
    std::string path;
    std::uint64_t chapters = 0;
    bool organized = false;
};
KAVREL_JSON_RECORD(OrganizeCandidate, title, path, chapters, organized)

struct VolCompleteness {
    std::uint32_t n = 0;
    std::uint64_t expected = 0;
    std::uint64_t present = 0;
    std::vector<double> missing;
};
KAVREL_JSON_RECORD(VolCompleteness, n, expected, present, missing)

Result<std::vector<OrganizeCandidate>> organize_candidates_for(const std::string& root);
Result<std::vector<VolCompleteness>> plan_completeness_blocking(const std::string& path,
                                                               const std::vector<PlanVolume>& plan);
Result<std::uint64_t> undo_organize_blocking(const std::string& path, const std::vector<std::string>& files);
// Whether the series downloader's volumes go into the series folder itself.
bool volumes_in_root_for(const std::filesystem::path& series, OutputFormat format, bool prefer_root);

void register_organize_commands(CommandTable& table);

}  // namespace kavrel::organize
