#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "archive/count_zip_entries.h"
#include "archive/zip_archive.h"
#include "archive/zip_writer.h"
#include "image/image.h"
#include "lib/atomic_write.h"
#include "lib/cancel_flags.h"
#include "lib/dispatcher_commands.h"
#include "library/io_error.h"
#include "library/names.h"
#include "lib/text.h"
#include "library/walk.h"
#include "optimize/optimize.h"
#include "optimize/read_file.h"
#include "reader/other_archive_formats.h"
#include "sysinfo/proc_table.h"

namespace fs = std::filesystem;

namespace kavrel::optimize {

unsigned optimize_threads(std::uint64_t requested, unsigned cpus) {
    unsigned d = cpus > 1 ? cpus - 1 : 1;
    if (requested == 0) return d;
    return unsigned(std::clamp<std::uint64_t>(requested, 1, d));
}

std::size_t optimize_batch_size(unsigned threads) { return std::max<std::size_t>(4, 4 * std::size_t(threads)); }

namespace {

bool cancelled() { return OPTIMIZE_CANCEL.load(); }

std::string name_or(const fs::path& p, const char* fallback) {
    std::string name = p.filename().native();
    return is_valid_utf8(name) && !name.empty() ? name : fallback;
}

fs::path relative_to(const fs::path& root, const fs::path& item) {
    fs::path rel = item.lexically_relative(root);
    return rel.empty() ? item.filename() : rel;
}

bool regular_file_at(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Creates output folders; the run's own top folder gets the marker that undo looks for, before
// anything is written into it.
class OutputFolder {
public:
    explicit OutputFolder(fs::path dir) : dir_(std::move(dir)) {}
    const fs::path& path() const { return dir_; }

    Status make_parent_of(const fs::path& dest) {
        std::lock_guard lock(mutex_);
        std::error_code ec;
        if (!top_ready_) {
            if (!fs::exists(dir_, ec)) {
                fs::create_directories(dir_ / OUTPUT_MARKER, ec);
                if (ec) return fail(library::io_error_text(ec));
            }
            top_ready_ = true;
        }
        fs::create_directories(dest.parent_path(), ec);
        if (ec) return fail(library::io_error_text(ec));
        return {};
    }

private:
    fs::path dir_;
    std::mutex mutex_;
    bool top_ready_ = false;
};

struct Counters {
    std::atomic<std::uint64_t> done{0}, files{0}, images{0}, skipped{0}, failed{0}, input_bytes{0}, output_bytes{0};
    std::mutex stats_mutex;
    std::vector<VolumeOptimizeStat> volumes;

    void add_stat(VolumeOptimizeStat stat) {
        std::lock_guard lock(stats_mutex);
        volumes.push_back(std::move(stat));
    }
};

// The first failure of a parallel loop; later jobs see it and do not start.
class FirstError {
public:
    bool set() const { return set_.load(); }
    void record(std::string message) {
        std::lock_guard lock(mutex_);
        if (!set_.exchange(true)) message_ = std::move(message);
    }
    std::string take() {
        std::lock_guard lock(mutex_);
        return message_;
    }

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::string message_;
};

// Working memory of the pages being decoded and encoded, shared by a run's workers: a worker draws
// a page's estimate before decoding it and gives it back once the page is done, so memory follows
// the size of the pages in flight rather than the number of workers. Draws are served in arrival
// order, so a large page is never passed over for good; a page larger than what is left runs once
// no other page is being encoded, never refused. Bytes that merely wait (an archive's entries read
// ahead, encoded pages waiting for their turn to be written) are held without waiting and count
// against what is left; they are given back without any encode having to start, and nobody waits
// while holding a working draw, so the head of the line always gets its turn.
class PageBudget {
public:
    explicit PageBudget(std::uint64_t total) : total_(total) {}

    class Draw {
    public:
        Draw() = default;
        Draw(PageBudget* budget, std::uint64_t bytes, bool working)
            : budget_(budget), bytes_(bytes), working_(working) {}
        Draw(Draw&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_), working_(other.working_) {}
        Draw& operator=(Draw&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = other.bytes_;
                working_ = other.working_;
            }
            return *this;
        }
        ~Draw() { release(); }

        void release() {
            if (budget_) std::exchange(budget_, nullptr)->give_back(bytes_, working_);
        }

    private:
        PageBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
        bool working_ = false;
    };

    // Waits for the page's turn and room (or for no other page being encoded).
    [[nodiscard]] Draw draw(std::uint64_t bytes) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_ticket_++;
        turn_.wait(lock, [&] {
            return ticket == serving_ && (working_ == 0 || bytes <= total_ - std::min(drawn_, total_));
        });
        ++serving_;
        drawn_ += bytes;
        ++working_;
        lock.unlock();
        turn_.notify_all();  // the next in line may fit as well
        return Draw(this, bytes, true);
    }

    // Bytes that wait without work: counted at once, never waited for.
    [[nodiscard]] Draw hold(std::uint64_t bytes) {
        std::lock_guard lock(mutex_);
        drawn_ += bytes;
        return Draw(this, bytes, false);
    }

private:
    void give_back(std::uint64_t bytes, bool working) {
        {
            std::lock_guard lock(mutex_);
            drawn_ -= bytes;
            if (working) --working_;
        }
        turn_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable turn_;
    const std::uint64_t total_;
    std::uint64_t drawn_ = 0;
    unsigned working_ = 0;
    std::uint64_t next_ticket_ = 0, serving_ = 0;
};

// Bytes per encoded pixel of one page in flight beside its compressed bytes, measured as the
// growth of the peak resident size per added worker on 2000 × 3000 pages (WebP 7.5: the
// sequential decode's buffers, the picture's planes and the encoder's token buffer; AVIF 25: the
// AV1 encoder's frames), rounded up.
constexpr std::uint64_t WEBP_BYTES_PER_PIXEL = 8;
constexpr std::uint64_t AVIF_BYTES_PER_PIXEL = 25;

// glibc raises its mmap threshold to the size of the largest block freed, after which every page's
// encoder buffers (tens of MB) come from the arena of the thread that ran it and stay there: with
// eight workers, eight arenas each keep a page's worth whether or not the budget lets eight pages
// run. A fixed threshold hands such blocks back to the system when a page is done, so the budget
// bounds what is resident. Process-wide; set once, on the first run.
void keep_large_blocks_unpooled() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 4 << 20); });
}

// The budget of a run: a quarter of the memory available when it starts (1 GiB when that cannot
// be read).
std::uint64_t default_page_budget() {
    const std::uint64_t available = sysinfo::ProcSource().refresh_machine().memory_available;
    return available == 0 ? std::uint64_t(1) << 30 : available / 4;
}

struct Settings {
    std::string format;
    std::uint32_t max_width = 0, max_height = 0;
    std::uint8_t quality = 80;
    bool grayscale = false;
};

struct LooseImage {
    fs::path source;
    fs::path rel_stem;  // relative path of the output without extension
};

struct ArchiveItem {
    fs::path source;
    unsigned entries = 1;
};

// Removes the temporary archive unless it was renamed into place.
struct PartFile {
    fs::path path;
    int fd = -1;
    bool keep = false;
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

class Run {
public:
    Run(const ProgressFn& progress, Settings settings, fs::path root, OutputFolder& out, unsigned threads,
        std::uint64_t total, std::uint64_t page_budget)
        : progress_(progress), s_(std::move(settings)), root_(std::move(root)), out_(out), threads_(threads),
          total_(total), budget_(page_budget) {}

    Counters c;

    // What a page will hold while it is decoded and encoded, from its header; bytes that are not a
    // readable image are passed through and hold no more than themselves.
    std::uint64_t working_bytes(std::span<const std::uint8_t> bytes) const {
        auto box = image::header_size(bytes, image::sniff_format(bytes));
        if (!box) return bytes.size();
        image::Box size = image::limit_size(box->width, box->height, s_.max_width, s_.max_height).value_or(*box);
        const std::uint64_t per_pixel = s_.format == "avif" ? AVIF_BYTES_PER_PIXEL : WEBP_BYTES_PER_PIXEL;
        return bytes.size() + std::uint64_t(size.width) * size.height * per_pixel;
    }

    void event(std::uint64_t done, const std::string& label) {
        if (progress_) progress_(done, total_, label);
    }

    Status image_job(const LooseImage& item) {
        if (cancelled()) return {};
        const std::string label = name_or(item.source, "page");
        const std::string src_ext = library::ext_lower(item.source);
        fs::path base = out_.path() / item.rel_stem;
        auto with_ext = [&](std::string_view ext) {
            return ext.empty() ? base : fs::path(base.native() + "." + std::string(ext));
        };
        if (regular_file_at(with_ext(s_.format)) || regular_file_at(with_ext(src_ext))) {
            c.skipped.fetch_add(1);
            event(c.done.fetch_add(1) + 1, label);
            return {};
        }
        auto bytes = TRY(read_file(item.source));
        const auto working = budget_.draw(working_bytes(bytes));  // given back once the page is written
        auto r = optimized_or_passthrough(bytes, src_ext, s_.format, s_.max_width, s_.max_height, s_.quality,
                                          s_.grayscale);
        if (r.failed) c.failed.fetch_add(1);
        fs::path dest = with_ext(r.ext);
        TRY(out_.make_parent_of(dest));
        c.input_bytes.fetch_add(bytes.size());
        c.output_bytes.fetch_add(r.bytes.size());
        bytes = {};
        // Through a temporary name, so an output cut short by a crash is never taken as done.
        fs::path temp = dest;
        temp += ".part";
        TRY(write_file_atomic(dest, temp, std::span<const std::uint8_t>(r.bytes)));
        c.files.fetch_add(1);
        c.images.fetch_add(1);
        event(c.done.fetch_add(1) + 1, label);
        return {};
    }

    Status archive_job(const ArchiveItem& item) {
        const fs::path rel = relative_to(root_, item.source);
        const std::string label = name_or(item.source, "archive");
        const fs::path dest = replace_extension((out_.path() / rel).native(), "cbz");
        std::error_code ec;
        if (regular_file_at(dest)) {
            c.skipped.fetch_add(1);
            event(c.done.fetch_add(item.entries) + item.entries, label);
            auto in = fs::file_size(item.source, ec);
            if (!ec) {
                auto outsz = fs::file_size(dest, ec);
                if (!ec) c.add_stat({label, in, outsz, true});
            }
            return {};
        }
        TRY(out_.make_parent_of(dest));
        std::uint64_t in_size = fs::file_size(item.source, ec);
        if (ec) return fail(library::io_error_text(ec));
        auto opened = archive::ZipArchive::open(item.source);
        if (!opened) return fail(fmt::format("Could not open {}: {}", item.source.string(), opened.error()));
        archive::ZipArchive zip = std::move(*opened);
        std::mutex zip_mutex;  // the reader serves one entry at a time

        PartFile part;
        part.path = replace_extension(dest.native(), "cbz.part");
        part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (part.fd < 0) {
            int err = errno;
            part.path.clear();  // nothing of ours to remove
            return fail(library::io_error_text(err));
        }
        // The converted volume keeps its source's access rights.
        keep_file_mode(part.fd, item.source);
        archive::ZipWriter writer(part.fd);
        const std::size_t batch_size = optimize_batch_size(threads_);

        // Output names are fixed before any page is encoded, so two sources never share one.
        const std::uint64_t count = zip.entry_count();
        std::vector<std::uint64_t> image_index;
        std::vector<std::string> image_names;
        for (std::uint64_t i = 0; i < count; ++i) {
            auto name = zip.name(i);
            if (!name || zip.is_dir(i) || !library::is_image_name(*name)) continue;
            std::string n(*name);
            std::replace(n.begin(), n.end(), '\\', '/');
            image_index.push_back(i);
            image_names.push_back(std::move(n));
        }
        std::vector<std::string> stems = distinct_output_stems(image_names);
        auto stem_of = [&](std::uint64_t index) -> const std::string& {
            auto it = std::lower_bound(image_index.begin(), image_index.end(), index);
            return stems[std::size_t(it - image_index.begin())];
        };

        struct Entry {
            std::string name;
            std::vector<std::uint8_t> bytes;
            bool image = false;
            std::uint64_t index = 0;
            PageBudget::Draw held;  // its bytes, until they are written or replaced
        };
        std::uint64_t next = 0;
        std::vector<Entry> batch;
        while (next < count) {
            if (cancelled()) return {};  // abandoned: the part file goes with `part`
            batch.clear();
            while (next < count && batch.size() < batch_size) {
                std::uint64_t i = next++;
                auto name = zip.name(i);
                if (!name) return fail("Could not read an entry name");
                if (zip.is_dir(i)) continue;
                Entry e;
                e.name = std::string(*name);
                e.image = library::is_image_name(e.name);
                e.index = i;
                // A page is read by the worker that encodes it, so a batch holds the pages being
                // encoded and those already done, never a batch's worth of sources waiting.
                if (!e.image) {
                    e.bytes = TRY(zip.read(i));
                    e.held = budget_.hold(e.bytes.size());
                }
                batch.push_back(std::move(e));
            }
            std::vector<Entry> results(batch.size());
            FirstError read_error, write_error;
            // Results go into the archive in batch order as soon as all before them are in, so
            // encoded pages do not wait for the whole batch.
            std::mutex write_mutex;
            std::vector<char> ready(batch.size(), 0);
            std::size_t next_write = 0;
            bool abandoned = false;
            auto write_ready = [&](std::size_t k) {
                std::lock_guard lock(write_mutex);
                ready[k] = 1;
                while (next_write < results.size() && ready[next_write] && !abandoned && !write_error.set()) {
                    if (cancelled()) {
                        abandoned = true;
                        break;
                    }
                    Entry& r = results[next_write];
                    if (auto st = writer.add(r.name, r.bytes, archive::ZipMethod::Stored); !st) {
                        write_error.record(st.error());
                        break;
                    }
                    r.bytes = {};
                    r.held.release();
                    ++next_write;
                }
            };
            tbb::parallel_for(std::size_t(0), batch.size(), [&](std::size_t k) {
                Entry& e = batch[k];
                Entry& out = results[k];
                if (e.image) {
                    if (read_error.set()) return;
                    Result<std::vector<std::uint8_t>> bytes;
                    {
                        std::lock_guard lock(zip_mutex);
                        bytes = zip.read(e.index);
                    }
                    if (!bytes) return read_error.record(bytes.error());
                    e.bytes = std::move(*bytes);
                    e.held = budget_.hold(e.bytes.size());
                }
                if (!e.image) {
                    out.name = e.name;
                    out.bytes = std::move(e.bytes);
                    out.held = std::move(e.held);
                } else {
                    std::string ext = ascii_lower(library::name_extension(
                        std::string_view(e.name).substr(e.name.rfind('/') == std::string::npos ? 0 : e.name.rfind('/') + 1)));
                    if (!is_valid_utf8(ext)) ext.clear();
                    // Given back once encoded: the page then waits for its batch at its encoded size.
                    auto working = budget_.draw(working_bytes(e.bytes));
                    auto r = optimized_or_passthrough(e.bytes, ext, s_.format, s_.max_width, s_.max_height, s_.quality,
                                                      s_.grayscale);
                    if (r.failed) c.failed.fetch_add(1);
                    c.images.fetch_add(1);
                    out.name = r.ext.empty() ? stem_of(e.index) : stem_of(e.index) + "." + r.ext;
                    out.bytes = std::move(r.bytes);
                    out.held = budget_.hold(out.bytes.size());
                    e.bytes = {};
                    e.held.release();
                    working.release();
                }
                event(c.done.fetch_add(1) + 1, label);
                write_ready(k);
            });
            if (read_error.set()) return fail(read_error.take());
            if (write_error.set()) return fail(write_error.take());
            if (abandoned) return {};
        }
        TRY(writer.finish());
        int fd = std::exchange(part.fd, -1);
        if (::close(fd) != 0) return fail(library::io_error_text(errno));
        if (::rename(part.path.c_str(), dest.c_str()) != 0) return fail(library::io_error_text(errno));
        part.keep = true;
        std::uint64_t out_size = fs::file_size(dest, ec);
        if (ec) return fail(library::io_error_text(ec));
        c.input_bytes.fetch_add(in_size);
        c.output_bytes.fetch_add(out_size);
        c.files.fetch_add(1);
        c.add_stat({label, in_size, out_size, false});
        return {};
    }

private:
    const ProgressFn& progress_;
    Settings s_;
    fs::path root_;
    OutputFolder& out_;
    unsigned threads_;
    std::uint64_t total_;
    PageBudget budget_;
};

}  // namespace

Result<OptimizeResult> optimize_images_impl(const ProgressFn& progress, const OptimizeRequest& request,
                                            const CpuCountFn& cpus, std::uint64_t page_budget) {
    const fs::path& path = request.path;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return fail(fmt::format("Not a folder: {}", path.string()));
    Settings s;
    s.format = normalise_format(request.format);
    if (s.format != "webp" && s.format != "avif") return fail("Choose WebP or AVIF output");
    s.quality = std::clamp<std::uint8_t>(request.quality, 1, 100);
    s.max_width = request.max_width;
    s.max_height = request.max_height;
    s.grayscale = request.grayscale;
    const fs::path base = optimize_output_base(path);

    std::vector<fs::path> images, archives;
    TRY(library::collect_images_recursive(path, images));
    std::stable_sort(images.begin(), images.end());
    TRY(library::collect_cbz_recursive(path, archives));
    std::stable_sort(archives.begin(), archives.end());
    if (images.empty() && archives.empty()) {
        auto other = reader::other_archive_formats(path);
        if (!other.empty()) {
            std::string joined;
            for (const auto& f : other) joined += (joined.empty() ? "" : "/") + f;
            return fail(fmt::format("Nothing to optimize: this series is in {} format, which the image optimizer "
                                    "can't re-encode (only loose images and CBZ/ZIP).",
                                    joined));
        }
        return fail("No image files or CBZ/ZIP archives found.");
    }
    OutputFolder out(base / optimize_output_dir_name(!archives.empty(), s.format, s.grayscale));

    // Output names come from every source, selected or not, so a selection never renames one.
    std::vector<std::string> rels;
    rels.reserve(images.size());
    for (const auto& img : images) rels.push_back(relative_to(path, img).native());
    std::vector<std::string> stems = distinct_output_stems(rels);
    std::vector<LooseImage> loose;
    for (std::size_t i = 0; i < images.size(); ++i) loose.push_back({images[i], fs::path(stems[i])});

    if (request.only && !request.only->empty()) {
        const auto& keys = *request.only;
        auto wanted = [&](const fs::path& item, bool archive) {
            return std::find(keys.begin(), keys.end(), optimize_unit_key(path, item, archive)) != keys.end();
        };
        std::erase_if(loose, [&](const LooseImage& l) { return !wanted(l.source, false); });
        std::erase_if(archives, [&](const fs::path& a) { return !wanted(a, true); });
        if (loose.empty() && archives.empty())
            return fail("None of the selected volumes/chapters were found in this folder.");
    }
    std::vector<ArchiveItem> zips;
    std::uint64_t total = loose.size();
    for (const auto& a : archives) {
        zips.push_back({a, archive::count_zip_entries(a)});
        total += zips.back().entries;
    }

    const unsigned n = optimize_threads(request.threads, cpus ? cpus() : cpu_count());
    keep_large_blocks_unpooled();
    image::OneVipsThread one_vips_thread;  // our workers run one page each
    Run run(progress, s, path, out, n, total, page_budget ? page_budget : default_page_budget());
    FirstError error;
    try {
        tbb::task_arena arena{int(n)};
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, loose.size(), 1), [&](const auto& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    if (error.set()) return;
                    if (auto st = run.image_job(loose[i]); !st) error.record(st.error());
                }
            });
            if (error.set() || cancelled()) return;
            for (const auto& z : zips) {
                if (cancelled()) break;
                if (auto st = run.archive_job(z); !st) {
                    error.record(st.error());
                    break;
                }
            }
        });
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (error.set()) return fail(error.take());

    OptimizeResult result;
    result.output_dir = utf8_lossy(out.path().native());
    result.files = run.c.files;
    result.images = run.c.images;
    result.skipped = run.c.skipped;
    result.failed = run.c.failed;
    result.cancelled = cancelled();
    result.input_bytes = run.c.input_bytes;
    result.output_bytes = run.c.output_bytes;
    result.volumes = std::move(run.c.volumes);
    std::stable_sort(result.volumes.begin(), result.volumes.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return result;
}

}  // namespace kavrel::optimize
