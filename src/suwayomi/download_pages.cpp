/*
 * Fetches one chapter's pages and stores them as numbered files in its folder. Each page goes
 * through a retried request, then the rate count, then a write to a ".part" file that is renamed
 * once complete. A page that stays unreachable is recorded and passed over, while a failed write
 * ends the chapter with an error. Totals, rate and the cancelled mark are kept in the shared
 * DownloadCall. Writing a page does not flush it, so flush_folder has to run before the pages can
 * be relied on to survive a crash.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "image/image.h"
#include "lib/atomic_write.h"
#include "lib/cancel_flags.h"
#include "lib/event_sink.h"
#include "lib/dir_reader.h"
#include "library/io_error.h"
#include "suwayomi/download_names.h"
#include "suwayomi/download_state.h"

namespace kavrel::suwayomi {

namespace fs = std::filesystem;

namespace {

constexpr int PAGE_ATTEMPTS = 4;
constexpr auto RETRY_STEP = std::chrono::milliseconds(300);
constexpr auto RATE_WINDOW = std::chrono::milliseconds(700);

bool is_part_name(std::string_view name) { return name.ends_with(".part"); }

// fn(name, kind) for each direct entry; an unreadable folder has none.
template <class Fn>
void each_entry(const fs::path& folder, Fn&& fn) {
    DirReader dir(folder);
    dir.each([&](const char* name, std::size_t length, unsigned char type) {
        fn(std::string_view(name, length), dir.kind(name, type));
        return true;
    });
}

// A page counts only once its whole body is in and its leading bytes are an image: an error page
// answered with 200, or a body cut short by a dropped connection, is a failed attempt. A cancel
// request ends the attempts (the client's hook has ended the request in flight); the caller
// tells that failure from the others by the flag.
Result<Fetched> get_page_with_retry(DownloadCall& call, std::int64_t index, std::int64_t page) {
    const DownloadArgs& a = call.args;
    const std::string path = fmt::format("/api/v1/manga/{}/chapter/{}/page/{}", a.manga_id, index, page);
    const std::string details = fmt::format("/api/v1/manga/{}/chapter/{}", a.manga_id, index);
    std::string last_error;
    for (int k = 0; k < PAGE_ATTEMPTS; ++k) {
        auto got = get_bytes(call.client, a.conn, path);
        // Tested before the cancel flag, so a good page that arrives just as the user cancels is
        // still returned and written.
        if (got && image::sniff_format(got->bytes) != image::Format::Unknown) return got;
        if (SUWA_CANCEL.load()) return fail("cancelled");
        last_error = got ? fmt::format("Suwayomi sent no image for {}", path) : got.error();
        (void)get_json(call.client, a.conn, details, {});  // lets the server refresh the chapter
        // The pause grows with each failure: 300 ms after the first, 600 ms after the second, 900
        // ms after the third.
        std::this_thread::sleep_for(RETRY_STEP * (k + 1));
    }
    return fail(fmt::format("{} (after {} attempts)", last_error, PAGE_ATTEMPTS));
}

// Removes what an earlier run left for this page: an unfinished ".part" and the page under
// another extension, which would otherwise be packed beside the new one.
void remove_page_leftovers(const fs::path& folder, const std::string& stem, const std::string& final_name) {
    // Names are gathered first and unlinked after the walk, so the folder does not change while it
    // is being read.
    std::vector<std::string> stale;
    each_entry(folder, [&](std::string_view name, EntryKind kind) {
        // The dot must follow the stem directly, or page 1000 would also claim "10000.jpg". With
        // "0007.png" as the final name, "0007.jpg" and "0007.png.part" are removed, but an
        // existing "0007.png" stays until the rename replaces it in one step.
        if (name.size() > stem.size() && name.starts_with(stem) && name[stem.size()] == '.' && name != final_name &&
            kind != EntryKind::Dir)
            stale.emplace_back(name);
    });
    for (const auto& name : stale) ::unlink((folder / name).c_str());
}

Status write_page(const fs::path& folder, std::int64_t number, const Fetched& page) {
    const std::string stem = fmt::format("{:04}", number);
    const std::string final_name = fmt::format("{}.{}", stem, page.ext);
    remove_page_leftovers(folder, stem, final_name);
    // The part file lies in the same folder as the page, so the rename never crosses file systems.
    const fs::path part = folder / (final_name + ".part");
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(library::io_error_text(errno));
    Status written = write_all(fd, page.bytes);
    // Some write errors only show up at close; an earlier error is kept because it names the first
    // cause.
    if (::close(fd) != 0 && written) written = fail(library::io_error_text(errno));
    if (written && ::rename(part.c_str(), (folder / final_name).c_str()) != 0)
        written = fail(library::io_error_text(errno));
    if (!written) ::unlink(part.c_str());
    return written;
}

}  // namespace

Status flush_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(library::io_error_text(errno));
    const int rc = ::syncfs(fd);
    // Saved at once, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return fail(library::io_error_text(err));
    return {};
}

namespace {

void count_rate(DownloadCall& call, std::size_t bytes) {
    call.total_bytes += bytes;
    call.window_bytes += bytes;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - call.window_start);
    // The rate is renewed only after a window of at least 700 ms, which also keeps the divisor
    // above zero. With 1,400,000 bytes in 800 ms it becomes 1,750,000 bytes per second; until the
    // first window ends it stays 0.
    if (elapsed >= RATE_WINDOW) {
        call.rate = call.window_bytes * 1000 / std::uint64_t(elapsed.count());
        call.window_bytes = 0;
        call.window_start = now;
    }
}

}  // namespace

std::uint64_t count_pages(const fs::path& folder) {
    std::uint64_t n = 0;
    each_entry(folder, [&](std::string_view name, EntryKind kind) {
        if (kind == EntryKind::File && !is_part_name(name)) ++n;
    });
    return n;
}

std::uint64_t count_entries(const fs::path& folder) {
    std::uint64_t n = 0;
    each_entry(folder, [&](std::string_view, EntryKind) { ++n; });
    return n;
}

Status fetch_chapter_pages(DownloadCall& call, std::size_t i, const fs::path& folder, std::int64_t page_count) {
    const std::size_t n = call.wanted.size();
    const WantChapter& ch = call.wanted[i];
    const std::string number = chapter_number_text(ch.number);
    for (std::int64_t p = 0; p < page_count; ++p) {
        if (SUWA_CANCEL.load()) {
            // Cancelling returns success, so the caller must look at call.cancelled before it
            // counts the chapter as finished.
            call.cancelled = true;
            return {};
        }
        emit_progress("download", i, n, fmt::format("Ch. {} · page {}/{}", number, p + 1, page_count), call.rate);
        auto page = get_page_with_retry(call, ch.index, p);
        if (!page && SUWA_CANCEL.load()) {
            call.cancelled = true;
            return {};
        }
        if (!page) {
            fmt::print(stderr, "suwayomi: skipping unreachable page — {}\n", page.error());
            std::string label = fmt::format("Ch. {} · page {}", number, p + 1);
            emit_progress("suwayomi:page-skipped", "download", i, n, label);
            // A skipped page leaves the folder with fewer files than the chapter has pages, so a
            // later run that finds it so fetches the chapter again.
            call.skipped.push_back(std::move(label));
            continue;
        }
        count_rate(call, page->bytes.size());
        // The server counts pages from 0 and the files from 1: page 0 is stored under the stem
        // "0001".
        TRY(write_page(folder, p + 1, *page));
    }
    return {};
}

}  // namespace kavrel::suwayomi
