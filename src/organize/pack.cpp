#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "archive/zip_archive.h"
#include "library/chapter_listing.h"
#include "library/float_text.h"
#include "library/io_error.h"
#include "library/names.h"
#include "lib/text.h"
#include "organize/organize.h"
#include "organize/output_file.h"

namespace kavrel::organize {

namespace fs = std::filesystem;

namespace {

constexpr double MATCH_TOLERANCE = 0.000001;

struct Series {
    fs::path path;
    std::string name;
    std::string slug;
    fs::path out_dir;
    std::vector<library::Chapter> chapters;
    // An earlier run of a job into this folder was interrupted before it answered.
    bool resuming = false;
    bool marked = false;  // this run has set the mark
};

std::string series_name_of(const fs::path& path) {
    fs::path p = path;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    std::string name = p.filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "series";
    return name;
}

bool path_exists(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

Result<Series> prepare(const std::string& path, OutputFormat format, bool into_root) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path));
    Series s;
    s.path = path;
    s.chapters = library::list_chapters_impl(s.path, false);
    if (s.chapters.empty()) return fail("No chapters found in this folder");
    s.name = series_name_of(s.path);
    s.slug = library::slugify(s.name);
    s.out_dir = output_folder(s.path, format, into_root);
    fs::create_directories(s.out_dir, ec);
    if (ec) return fail(library::io_error_text(ec));
    s.resuming = path_exists(unfinished_mark(s.out_dir));
    return s;
}

std::unexpected<std::string> cbr_refused() {
    return fail("CBR output requires a RAR writer such as WinRAR/rar.exe; Kavrel will not create a fake .cbr file.");
}

// Whether the file at `dest` is the volume these pages make: every entry in order (a cover baked
// in later comes first and is allowed), or for PDF the page count of a finished page tree.
bool holds_planned_pages(const fs::path& dest, OutputFormat format, const VolumePages& pages) {
    std::vector<std::string> planned = pages.entry_names();
    if (planned.empty()) return false;
    if (format.kind == OutputFormat::Pdf) return pdf_page_count(dest, planned.size()) == planned.size();
    if (format.kind == OutputFormat::Epub) planned = epub_entry_names(planned);
    auto zip = archive::ZipArchive::open(dest);
    if (!zip) return false;
    std::vector<std::string_view> names;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) names.emplace_back(zip->name(i).value_or(""));
    if (format.kind == OutputFormat::Cbz && !names.empty() && names.front().starts_with("!0000_cover_"))
        names.erase(names.begin());
    return std::equal(names.begin(), names.end(), planned.begin(), planned.end());
}

// "{chapter}_{position}_{own name}" as VolumePages::entry_names writes it.
struct EntryName {
    std::size_t chapter = 0, position = 0;
    std::string_view own;
};
std::optional<EntryName> split_entry_name(std::string_view name) {
    EntryName out;
    for (std::size_t* field : {&out.chapter, &out.position}) {
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), *field);
        if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '_')
            return std::nullopt;
        name.remove_prefix(std::size_t(end - name.data()) + 1);
    }
    if (name.empty()) return std::nullopt;
    out.own = name;
    return out;
}

std::optional<PackedVolume> read_packed_cbz(const fs::path& file) {
    auto zip = archive::ZipArchive::open(file);
    if (!zip) return std::nullopt;
    PackedVolume out;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        const std::string name(zip->name(i).value_or(""));
        if (i == 0 && name.starts_with("!0000_cover_")) {
            out.cover = true;
            continue;
        }
        auto entry = split_entry_name(name);
        // Chapters come in order, each once; a chapter without a readable page leaves a gap.
        const std::size_t at_least = std::max<std::size_t>(1, out.chapters.size());
        if (!entry || entry->position != out.pages + 1 || entry->chapter < at_least) return std::nullopt;
        out.chapters.resize(entry->chapter);
        out.chapters.back().emplace_back(entry->own);
        ++out.pages;
    }
    return out;
}

std::optional<PackedVolume> read_packed_epub(const fs::path& file) {
    auto zip = archive::ZipArchive::open(file);
    if (!zip) return std::nullopt;
    std::vector<std::string> images;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        const std::string name(zip->name(i).value_or(""));
        if (name.starts_with("OEBPS/images/") && name.size() > 13) images.push_back(name.substr(13));
    }
    // The whole list the writer makes for that many pages, in its order.
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) names.emplace_back(zip->name(i).value_or(""));
    if (names != epub_entry_names(images)) return std::nullopt;
    return PackedVolume{{}, images.size(), false};
}

// The new name itself reaches the disk with its folder.
void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Moves the finished file into place, never over a file that appeared meanwhile.
Status rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link fails just as surely on an existing name.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        if (errno == EPERM || errno == EOPNOTSUPP) {
            if (path_exists(to)) return fail(library::io_error_text(EEXIST));
            if (::rename(from.c_str(), to.c_str()) == 0) return {};
        }
    }
    return fail(library::io_error_text(errno));
}

// Flushes a written CBZ volume and renames it into place on a thread of its own while the next
// volume is gathered and written, so that the disk writes one volume while the next is read. The
// rename still follows the flush, the folder is flushed after it, and a run answers only after
// its last volume is in place. One volume at a time is in flight.
class VolumeFinisher {
public:
    VolumeFinisher() = default;
    VolumeFinisher(const VolumeFinisher&) = delete;
    VolumeFinisher& operator=(const VolumeFinisher&) = delete;
    ~VolumeFinisher() { (void)wait(); }

    // Waits for the volume in flight; the error of its flush or rename.
    Status wait() {
        if (thread_.joinable()) thread_.join();
        Status out = std::move(status_);
        status_ = {};
        return out;
    }

    bool in_flight(const fs::path& dest) const { return thread_.joinable() && dest_ == dest; }

    // Hands over a written volume, after the one before it is in place (its error, if not).
    Status start(OutputFile file, fs::path temp, fs::path dest, fs::path dir) {
        if (auto before = wait(); !before) {
            ::unlink(temp.c_str());
            return before;
        }
        file_.emplace(std::move(file));
        temp_ = std::move(temp);
        dest_ = std::move(dest);
        dir_ = std::move(dir);
        try {
            thread_ = std::thread([this] { status_ = finish(); });
        } catch (const std::system_error&) {
            return finish();  // no thread to spare: finished in place
        }
        return {};
    }

private:
    Status finish() {
        Status st = file_->close();
        file_.reset();
        if (st) st = rename_no_replace(temp_, dest_);
        if (!st) {
            ::unlink(temp_.c_str());
            return st;
        }
        sync_dir(dir_);
        return {};
    }

    std::optional<OutputFile> file_;
    fs::path temp_, dest_, dir_;
    Status status_;
    std::thread thread_;
};

struct VolumeJob {
    std::string label;
    std::vector<library::Chapter> chapters;
    std::string range;
    std::uint64_t base = 0;
};

// Set before the first volume file of a run is written; see unfinished_mark.
void mark_unfinished(Series& s) {
    if (s.marked) return;
    const fs::path mark = unfinished_mark(s.out_dir);
    int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    sync_dir(s.out_dir);
    s.marked = true;
}

Result<VolumeResult> write_volume(Series& s, OutputFormat format, const std::optional<std::string>& name_template,
                                  const VolumeJob& job, std::uint64_t total, const ProgressSink& sink, bool unique,
                                  VolumeFinisher& finisher) {
    const std::string ext(format.text());
    std::string stem = volume_file_stem(name_template, s.name, s.slug, job.label);
    // The names taken are only known once the volume in flight is in place.
    if (unique || finisher.in_flight(s.out_dir / fmt::format("{}.{}", stem, ext))) TRY(finisher.wait());
    if (unique && path_exists(s.out_dir / fmt::format("{}.{}", stem, ext))) {
        for (std::uint64_t k = 2;; ++k) {
            std::string candidate = fmt::format("{} ({})", stem, k);
            if (!path_exists(s.out_dir / fmt::format("{}.{}", candidate, ext))) {
                stem = std::move(candidate);
                break;
            }
        }
    }
    const fs::path dest = s.out_dir / fmt::format("{}.{}", stem, ext);
    const fs::path temp = s.out_dir / fmt::format("{}.{}.part", stem, ext);
    if (path_exists(dest)) {
        // The interrupted run finished this volume: it is kept and answered like a new one.
        if (s.resuming && holds_planned_pages(dest, format, collect_volume_pages(job.chapters, {}))) {
            ::unlink(temp.c_str());
            return VolumeResult{job.label, job.range, job.chapters.size(), path_text(dest)};
        }
        return fail(fmt::format("Output already exists: {}. Undo the previous Kavrel operation or choose another "
                                "format before organizing again.",
                                path_text(dest)));
    }
    auto emit = [&](std::uint64_t done) {
        if (sink) sink(done, total, job.label);
    };
    PercentFn percent = [&](std::uint64_t p) { emit(job.base + std::min<std::uint64_t>(p, 99)); };
    emit(job.base + 2);

    VolumePages pages = collect_volume_pages(job.chapters, percent);
    const std::string no_pages = fmt::format("No readable pages found for volume {}", job.label);
    if (pages.empty()) return fail(no_pages);

    ::unlink(temp.c_str());
    mark_unfinished(s);
    const std::string title = fmt::format("{} VOL.{}", s.name, job.label);
    if (format.kind == OutputFormat::Cbz) {
        auto file = write_cbz_unflushed(temp, pages, percent);
        if (file && pages.delivered() == 0) file = fail(no_pages);  // every located page was unreadable
        if (!file) {
            ::unlink(temp.c_str());
            return fail(file.error());
        }
        TRY(finisher.start(std::move(*file), temp, dest, s.out_dir));
        return VolumeResult{job.label, job.range, job.chapters.size(), path_text(dest)};
    }
    Result<std::string> written = format.kind == OutputFormat::Epub  ? write_epub(temp, title, pages, percent)
                                  : format.kind == OutputFormat::Pdf ? write_pdf(temp, title, pages, percent)
                                                                     : write_cbz(temp, pages, percent);
    if (written && pages.delivered() == 0) written = fail(no_pages);  // every located page was unreadable
    if (!written) {
        ::unlink(temp.c_str());
        return fail(written.error());
    }
    if (auto st = rename_no_replace(temp, dest); !st) {
        ::unlink(temp.c_str());
        return fail(st.error());
    }
    sync_dir(s.out_dir);
    return VolumeResult{job.label, job.range, job.chapters.size(), path_text(dest)};
}

// A run that ends, well or not, ends its job: only a crash leaves the mark behind.
struct JobScope {
    fs::path out_dir;
    JobEnd end;
    ~JobScope() {
        if (end == JobEnd::WithPacking) end_packing_job(out_dir);
    }
};

}  // namespace

fs::path output_folder(const fs::path& series, OutputFormat format, bool into_root) {
    return into_root ? series : series / format.output_dir_name();
}

fs::path unfinished_mark(const fs::path& out_dir) { return out_dir / ".kavrel-packing"; }

fs::path volume_file(const fs::path& series, OutputFormat format, const std::optional<std::string>& name_template,
                     bool into_root, std::string_view label) {
    const std::string name = series_name_of(series);
    const std::string stem = volume_file_stem(name_template, name, library::slugify(name), label);
    return output_folder(series, format, into_root) / fmt::format("{}.{}", stem, format.text());
}

std::optional<PackedVolume> read_packed_volume(const fs::path& file, OutputFormat format, std::size_t expected_pages) {
    switch (format.kind) {
        case OutputFormat::Cbz: return read_packed_cbz(file);
        case OutputFormat::Epub: return read_packed_epub(file);
        case OutputFormat::Pdf:
            if (auto n = pdf_page_count(file, expected_pages)) return PackedVolume{{}, *n, false};
            return std::nullopt;
        case OutputFormat::Cbr: return std::nullopt;
    }
    return std::nullopt;
}

void end_packing_job(const fs::path& out_dir) {
    if (::unlink(unfinished_mark(out_dir).c_str()) == 0) sync_dir(out_dir);
}

std::string volume_label(std::uint64_t n) { return fmt::format("{:02}", n); }

std::string range_text(double first, double last) {
    return fmt::format("Ch. {}\u2013{}", library::format_plain_number(first), library::format_plain_number(last));
}

Result<std::vector<VolumeResult>> pack_volumes(const std::filesystem::path& series, std::uint64_t per_volume,
                                               OutputFormat format, const std::optional<std::string>& name_template,
                                               const ProgressSink& sink) {
    auto s = TRY(prepare(series.native(), format, false));
    JobScope scope{s.out_dir, JobEnd::WithPacking};
    VolumeFinisher finisher;  // done before the scope ends the job
    const std::uint64_t per = per_volume == 0 ? 1 : per_volume;
    const std::uint64_t runs = (s.chapters.size() + per - 1) / per;
    const std::uint64_t total = runs * 100;
    if (format.kind == OutputFormat::Cbr) return cbr_refused();
    std::vector<VolumeResult> results;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const std::size_t from = std::size_t(i * per), to = std::min<std::size_t>(s.chapters.size(), from + per);
        VolumeJob job;
        job.label = volume_label(i + 1);
        job.chapters.assign(s.chapters.begin() + from, s.chapters.begin() + to);
        const auto& first = job.chapters.front().num;
        const auto& last = job.chapters.back().num;
        job.range = first && last ? range_text(*first, *last) : range_text(double(from + 1), double(to));
        job.base = 100 * i;
        results.push_back(TRY(write_volume(s, format, name_template, job, total, sink, false, finisher)));
        if (sink) sink(100 * (i + 1), total, job.label);
    }
    TRY(finisher.wait());
    return results;
}

Result<std::vector<VolumeResult>> pack_by_plan(const std::filesystem::path& series, const std::vector<PlanVolume>& plan,
                                               OutputFormat format, const std::optional<std::string>& name_template,
                                               bool into_root, bool unique, const ProgressSink& sink, JobEnd end) {
    auto s = TRY(prepare(series.native(), format, into_root));
    JobScope scope{s.out_dir, end};
    VolumeFinisher finisher;  // done before the scope ends the job
    const std::uint64_t total = plan.size() * 100;
    std::vector<VolumeResult> results;
    for (std::size_t z = 0; z < plan.size(); ++z) {
        const PlanVolume& volume = plan[z];
        VolumeJob job;
        job.label = volume_label(volume.n);
        job.base = 100 * z;
        for (double x : volume.chapters) {
            auto it = std::find_if(s.chapters.begin(), s.chapters.end(), [&](const library::Chapter& c) {
                return c.num && std::fabs(*c.num - x) < MATCH_TOLERANCE;
            });
            if (it != s.chapters.end()) job.chapters.push_back(*it);
        }
        if (job.chapters.empty()) {
            if (sink) sink(job.base + 100, total, job.label);
            continue;
        }
        if (format.kind == OutputFormat::Cbr) return cbr_refused();
        job.range = range_text(volume.chapters.front(), volume.chapters.back());
        results.push_back(TRY(write_volume(s, format, name_template, job, total, sink, unique, finisher)));
        if (sink) sink(job.base + 100, total, job.label);
    }
    TRY(finisher.wait());
    return results;
}

}  // namespace kavrel::organize
