/*
 * Carries out an edit in two phases, with a WritePlan as the link between them. backup_and_write
 * runs the backup on a second thread while write_targets fills temporaries on the calling one, and
 * Writer notes in the plan each temporary and what the commit has to do with it. If either side
 * fails, discard_plan clears the temporaries; if both succeed, the plan is ready for commit_plan,
 * which does the renames and removals. Its steps depend on their order, since one page's new name
 * may be another page's old one.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "archive/zip_writer.h"
#include "lib/atomic_write.h"
#include "library/io_error.h"
#include "library/names.h"
#include "lib/text.h"
#include "page_edit/page_edit.h"
#include "page_edit/write_plan.h"

namespace kavrel::page_edit {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called straight after the failed system call, before anything else
// can overwrite it.
std::string io_text() { return library::io_error_text(errno); }

// An open file descriptor closed on every path out.
struct Fd {
    int fd = -1;
    Fd() = default;
    // The source is left at -1, so just one of the two closes the descriptor.
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Reports the close error that the destructor would swallow. fd is cleared before closing, so
    // the destructor can't close the number a second time, even after a failure; by then the
    // backup thread might have been given the same number for a file of its own.
    Status close() {
        int f = fd;
        fd = -1;
        if (::close(f) != 0) return fail(io_text());
        return {};
    }
};

Result<Fd> create(const fs::path& path) {
    Fd f;
    // O_TRUNC lets a temporary left over from an earlier run be reused without keeping any of its
    // old bytes.
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (f.fd < 0) return fail(io_text());
    return f;
}

Status write_synced(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto f = TRY(create(path));
    TRY(write_all(f.fd, bytes));
    // Synced before the commit renames it, so a crash can't leave a final name pointing at data
    // that never reached the disk.
    if (::fsync(f.fd) != 0) return fail(io_text());
    return f.close();
}

std::string label_of(const fs::path& t) {
    auto name = t.filename().string();
    return is_valid_utf8(name) ? name : "";
}

// archive is written only on a match; otherwise the caller's value stays.
bool is_new(const FileList& new_targets, const fs::path& t, bool* archive = nullptr) {
    for (const auto& [p, a] : new_targets)
        if (same_path(p, t)) {
            if (archive) *archive = a;
            return true;
        }
    return false;
}

// "a.cbz.part" beside the archive; a second archive of the same stem (a.cbr beside a.zip) gets
// "a.2.cbz.part", so no two targets write into one temporary.
fs::path temp_archive(const fs::path& t, std::set<fs::path>& used) {
    fs::path base = t;
    fs::path temp = fs::path(base).replace_extension("cbz.part");
    for (int k = 2; used.contains(temp); ++k) temp = fs::path(base).replace_extension(fmt::format("{}.cbz.part", k));
    used.insert(temp);
    return temp;
}

// Entries of an existing archive that stay: images of chapters outside the unit, whether any.
bool holds_other_images(Sources& sources, const fs::path& t, const std::set<std::string>& page_names) {
    auto zip = open_zip(sources.zips, t);
    if (!zip) return false;
    // Entries whose name can't be read are passed over, as are the unit's own pages.
    for (std::uint64_t i = 0; i < (*zip)->entry_count(); ++i) {
        auto name = (*zip)->name(i);
        if (name && !page_names.contains(std::string(*name)) && library::is_image_name(*name)) return true;
    }
    return false;
}

// State of one write across all its targets. temp_counter and used_temps are shared by the targets
// to keep temporary names distinct, and done belongs to the caller, so progress continues from
// whatever it already counted.
struct Writer {
    const WriteInputs& in;
    Sources& sources;
    std::uint64_t& done;
    const EditProgressFn& progress;
    WritePlan& plan;
    std::uint64_t temp_counter = 0;
    std::set<fs::path> used_temps;

    void count(const std::string& label) {
        ++done;
        if (progress) progress(done, in.assigns.size(), label);
    }

    // Each page gets a temporary in the target folder, which keeps the later rename to its final
    // name within that folder. Here final_name is used as a path, whereas in archive_target it is
    // an entry name.
    Status folder_target(const fs::path& t, const std::vector<std::size_t>& mine, const std::string& label) {
        for (auto j : mine) {
            const auto& a = in.assigns[j];
            const auto& p = in.pages[a.source];
            fs::path temp = t / fmt::format(".kavrel-edit-{}.tmp", ++temp_counter);
            // Listed first, so a write that fails halfway is still cleaned up.
            plan.folder_swaps.emplace_back(temp, fs::path(a.final_name));
            // Keyed by the position in assigns, not by source page, because one source can be
            // assigned twice, for instance as two halves with different results.
            if (auto it = in.transformed.find(j); it != in.transformed.end()) {
                TRY(write_synced(temp, it->second));
            } else if (p.in_archive) {
                auto bytes = TRY(sources.read(p));
                TRY(write_synced(temp, bytes));
            } else {
                // An unchanged image file is not copied: the commit renames it to the temporary.
                // Until then that temporary doesn't exist.
                plan.set_aside.emplace_back(fs::path(p.entry), temp);
            }
            count(label);
        }
        return {};
    }

    Status archive_target(const fs::path& t, bool fresh, const std::vector<std::size_t>& mine,
                          const std::string& label) {
        bool zip_name = library::is_zip_archive(t);
        fs::path dest = zip_name ? t : fs::path(t).replace_extension("cbz");
        if (!zip_name) {
            std::error_code ec;
            // symlink_status doesn't follow links, so even a dangling link at the destination
            // counts as existing and isn't replaced.
            if (fs::exists(fs::symlink_status(dest, ec)))
                return fail(fmt::format("{} already exists, so this archive can't be converted to CBZ next to it.",
                                        dest.string()));
        }
        fs::path temp = temp_archive(t, used_temps);
        // Recorded before the file is created, so a failure at any later step still lets
        // discard_plan find it.
        plan.archive_swaps.emplace_back(temp, dest);
        if (!zip_name) plan.converted.push_back(t);

        // All the unit's pages stored in this archive, including those the edit drops. The copy
        // pass leaves them all out, and the kept ones are added afterwards under their final
        // names; a page missing here would survive its own deletion.
        std::set<std::string> page_names;
        for (const auto& p : in.pages)
            if (same_path(p.file, t)) page_names.insert(p.entry);

        auto file = TRY(create(temp));
        if (!fresh) keep_file_mode(file.fd, t);
        archive::ZipWriter out(file.fd);
        // The copy pass: any existing target that opens as ZIP keeps its other entries, also one
        // whose name says RAR.
        const archive::ZipArchive* src = nullptr;
        if (!fresh) {
            auto opened = open_zip(sources.zips, t);
            if (opened) src = *opened;
            else if (zip_name) return fail(opened.error());
        }
        if (src) {
            // Image count of the finished archive, needed before copying starts because the
            // ComicInfo entry can come before the images. 20 assigned pages and 30 images of other
            // chapters give 50.
            std::uint64_t pages = mine.size();
            for (std::uint64_t i = 0; i < src->entry_count(); ++i) {
                auto name = src->name(i);
                if (name && !page_names.contains(std::string(*name)) && library::is_image_name(*name)) ++pages;
            }
            for (std::uint64_t i = 0; i < src->entry_count(); ++i) {
                auto name = src->name(i);
                // The count above may skip a nameless entry, but the copy may not: leaving it out
                // would drop content silently.
                if (!name) return fail("Invalid argument");
                std::string entry(*name);
                if (page_names.contains(entry)) continue;
                if (is_comicinfo(entry)) {
                    TRY(copy_comicinfo(out, *src, i, entry, pages));
                } else {
                    TRY(out.copy_raw(*src, i));
                }
            }
        }
        for (auto j : mine) {
            const auto& a = in.assigns[j];
            const auto& p = in.pages[a.source];
            if (auto it = in.transformed.find(j); it != in.transformed.end()) {
                TRY(write_stored(out, a.final_name, it->second));
            } else if (p.is_zip_entry()) {
                auto from = TRY(open_zip(sources.zips, p.file));
                // The entry is passed on raw under its new name, so an unedited page is not
                // decoded or compressed again. Its source archive can differ from the target.
                TRY(out.copy_raw(*from, p.zip_index, a.final_name));
            } else {
                auto bytes = TRY(sources.read(p));
                TRY(write_stored(out, a.final_name, bytes));
            }
            count(label);
        }
        TRY(out.finish());
        // Closed explicitly, after finish has written through it, because a late write error may
        // show up only here.
        return file.close();
    }

    Status run() {
        // Existing files first, then targets the edit adds; both lists pair a path with an
        // in-archive flag.
        FileList targets = in.files;
        targets.insert(targets.end(), in.new_targets.begin(), in.new_targets.end());
        for (const auto& [t, flag] : targets) {
            if (!in.changed.contains(t)) continue;
            bool new_archive = false;
            bool fresh = is_new(in.new_targets, t, &new_archive);
            bool archive = fresh ? new_archive : flag;
            // The folder has to exist before folder_target can put temporaries in it.
            if (fresh && !archive) {
                std::error_code ec;
                fs::create_directories(t, ec);
                if (ec) return fail(library::io_error_text(ec));
                plan.new_folders.push_back(t);
            }
            // Positions in assigns, in their original order, which becomes the order of the pages
            // in the archive.
            std::vector<std::size_t> mine;
            for (std::size_t j = 0; j < in.assigns.size(); ++j)
                if (same_path(in.assigns[j].target, t)) mine.push_back(j);
            auto label = label_of(t);
            if (mine.empty()) {
                // An archive that still holds other chapters' images is rewritten without the
                // unit's pages; only one left with no image at all goes.
                std::set<std::string> page_names;
                for (const auto& p : in.pages)
                    if (same_path(p.file, t)) page_names.insert(p.entry);
                // Anything else left without pages is only noted here; the removal waits for
                // commit_plan. An archive that passes this test goes on to archive_target with an
                // empty list.
                if (!(archive && !fresh && holds_other_images(sources, t, page_names))) {
                    plan.emptied.emplace_back(t, flag);
                    continue;
                }
            }
            if (archive) TRY(archive_target(t, fresh, mine, label));
            else TRY(folder_target(t, mine, label));
        }
        return {};
    }
};

// Used once the commit is under way, when some files may already have moved, so the message points
// to the backup.
Status undoable(const std::error_code& ec) {
    return fail(fmt::format("{} — use Undo to restore the original pages.", library::io_error_text(ec)));
}

}  // namespace

Status write_targets(const WriteInputs& in, Sources& sources, std::uint64_t& done, const EditProgressFn& progress,
                     WritePlan& plan) {
    Writer w{in, sources, done, progress, plan, 0, {}};
    return w.run();
}

Result<std::string> backup_and_write(const WriteInputs& in, Manifest manifest, Sources& sources, std::uint64_t& done,
                                     const EditProgressFn& progress, WritePlan& plan) {
    // Held here for the thread that takes the backup; the lock is recursive for callers holding it.
    std::lock_guard lock(edit_lock());
    // Written by whichever thread runs the backup and read only after the join, so it needs no
    // lock of its own.
    std::optional<Result<std::string>> backed;
    // Runs exactly once, as it moves the manifest away: the fallback below is reached only if the
    // thread never started. The exception becomes a result because one escaping a thread ends the
    // whole process.
    auto run_backup = [&] {
        try {
            backed = backup_unpruned(in.files, in.changed, in.new_targets, std::move(manifest));
        } catch (const std::exception& e) {
            backed = fail(std::string("Backup failed: ") + e.what());
        }
    };
    std::thread beside;
    try {
        beside = std::thread(run_backup);
    } catch (const std::system_error&) {
        run_backup();  // no thread to spare: one after the other
    }
    Status written = [&]() -> Status {
        try {
            return write_targets(in, sources, done, progress, plan);
        } catch (...) {
            // Joined before the exception leaves: destroying a joinable thread terminates the
            // process, and the backup still uses this function's locals.
            if (beside.joinable()) beside.join();
            throw;
        }
    }();
    if (beside.joinable()) beside.join();
    // Pruning waits for both results, so a failed edit doesn't cost an older backup.
    if (*backed && written) {
        prune_backups(**backed);
        return std::move(**backed);
    }
    discard_plan(plan);
    // The backup worked but the write did not. No library file has changed, so there is nothing to
    // undo and the new backup folder is removed.
    if (*backed) {
        if (auto dir = root()) {
            std::error_code ec;
            fs::remove_all(*dir / **backed, ec);
        }
        return fail(written.error());
    }
    return fail(backed->error());
}

Status commit_plan(const WritePlan& plan, const std::vector<UnitPage>& pages, const PathSet& changed) {
    std::error_code ec;
    // Unchanged images leave their old names first. To swap 001.jpg and 002.jpg, 002.jpg moves to
    // temporary 1 and 001.jpg to temporary 2; the later renames put 1 at 001.jpg and 2 at 002.jpg.
    // Renaming directly would overwrite one of them.
    for (const auto& [image, temp] : plan.set_aside) {
        fs::rename(image, temp, ec);
        if (ec) return undoable(ec);
    }
    for (const auto& p : pages) {
        if (p.in_archive || !changed.contains(p.file)) continue;
        fs::path img(p.entry);
        // Images set aside above are already gone from this path. What remains was dropped by the
        // edit or replaced by a transformed copy, and it must go before the new files take these
        // names.
        if (fs::exists(fs::symlink_status(img, ec))) {
            fs::remove(img, ec);
            if (ec) return undoable(ec);
        }
    }
    for (const auto& [temp, final] : plan.folder_swaps) {
        fs::rename(temp, final, ec);
        if (ec) return undoable(ec);
    }
    for (const auto& [temp, dest] : plan.archive_swaps) {
        fs::rename(temp, dest, ec);
        if (ec) return undoable(ec);
    }
    // A converted archive is removed only after its CBZ is in place, so one of the two exists at
    // every moment.
    for (const auto& old : plan.converted) {
        fs::remove(old, ec);
        if (ec) return undoable(ec);
    }
    for (const auto& [path, in_archive] : plan.emptied) {
        if (in_archive) {
            fs::remove(path, ec);
            if (ec) return undoable(ec);
        } else {
            std::error_code ignored;
            fs::remove(path, ignored);  // only when nothing else is left in it
        }
    }
    return {};
}

// Valid only before commit_plan starts: folder_swaps also lists the temporaries meant for
// set-aside images, and after the first renames such a file is the page itself. Temporaries that
// were never created are no error for remove.
void discard_plan(const WritePlan& plan) {
    std::error_code ec;
    for (const auto& [temp, _] : plan.archive_swaps) fs::remove(temp, ec);
    for (const auto& [temp, _] : plan.folder_swaps) fs::remove(temp, ec);
    for (const auto& folder : plan.new_folders) fs::remove_all(folder, ec);
}

}  // namespace kavrel::page_edit
