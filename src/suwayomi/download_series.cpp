#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <system_error>

#include "lib/cancel_flags.h"
#include "lib/event_sink.h"
#include "library/io_error.h"
#include "lib/text.h"
#include "suwayomi/download_names.h"
#include "suwayomi/download_state.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

namespace fs = std::filesystem;

namespace {

// Creates the folder (and its missing parents); true only when this call made the folder itself,
// so a folder that could not be looked at is never taken for one of ours.
Result<bool> make_folder(const fs::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return fail(library::io_error_text(ec));
    }
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int err = errno;
    if (err == EEXIST && fs::is_directory(path, ec)) return false;
    return fail(library::io_error_text(err));
}

std::vector<double> flattened_plan(const std::vector<organize::PlanVolume>& plan) {
    std::vector<double> out;
    for (const auto& v : plan) out.insert(out.end(), v.chapters.begin(), v.chapters.end());
    return out;
}

std::vector<WantChapter> choose_chapters(const DownloadArgs& a, const std::vector<Json>& entries, bool volumes_mark) {
    const std::vector<double> wanted_numbers = flattened_plan(a.plan);
    const std::vector<double> volume_numbers = plan_volume_numbers(a.plan);
    std::vector<WantChapter> out;
    for (const auto& entry : entries) {
        auto number = chapter_number(entry);
        if (!number) continue;
        if (volumes_mark ? !near_any(volume_numbers, *number)
                         : !wanted_numbers.empty() && !near_any(wanted_numbers, *number))
            continue;
        std::int64_t index = v_i64(entry, "index");
        if (index == 0) index = v_i64(entry, "sourceOrder");
        if (index == 0) continue;
        out.push_back({v_str(entry, "name"), index, *number, v_i64(entry, "pageCount")});
    }
    std::stable_sort(out.begin(), out.end(), [](const WantChapter& x, const WantChapter& y) { return x.number < y.number; });
    return out;
}

// The chapter folder of one wanted chapter, made when missing.
Result<fs::path> chapter_folder(DownloadCall& call, const WantChapter& ch) {
    const DownloadArgs& a = call.args;
    const std::string label = sanitize_folder(chapter_folder_label(ch.number));
    fs::path folder;
    if (a.raw && a.force) {
        folder = call.series / copy_stem(label, raw_copy_folder(call.series));
    } else {
        folder = call.series / label;
        const fs::path kept = call.series / "chapters" / label;
        if (!path_taken(folder) && is_folder(kept)) move_folder_no_replace(kept, folder);  // a failed move is ignored
    }
    if (TRY(make_folder(folder))) call.created_folders.push_back(utf8_lossy(folder.native()));
    if (std::find(call.chapter_folders.begin(), call.chapter_folders.end(), folder) == call.chapter_folders.end())
        call.chapter_folders.push_back(folder);
    return folder;
}

// Flushes chapters' pages on a thread of its own while the next chapters are fetched: the disk and
// the network then work at once. One flush covers every chapter written before it began, so a
// slow flush is never waited for mid-download; the loop waits for the last one before it ends, so
// no chapter is packed, and no call returns, before its pages are on disk.
class ChapterFlusher {
public:
    ChapterFlusher() = default;
    ChapterFlusher(const ChapterFlusher&) = delete;
    ChapterFlusher& operator=(const ChapterFlusher&) = delete;
    ~ChapterFlusher() { (void)wait(); }

    // Asks for the folder's pages to be put on disk; the error of an earlier flush, if one failed.
    Status add(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        if (failed_) return fail(*failed_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                return flush_folder(folder);  // no thread to spare: flushed in place
            }
        }
        folder_ = folder;  // every folder lies on the series' file system: one flush serves all
        ++asked_;
        wake_.notify_all();
        return {};
    }

    // Waits until every folder asked for is on disk.
    Status wait() {
        if (!thread_.joinable()) {
            std::lock_guard lock(mutex_);
            return failed_ ? Status(fail(*failed_)) : Status();
        }
        {
            std::unique_lock lock(mutex_);
            done_cv_.wait(lock, [&] { return done_ == asked_ || failed_; });
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (failed_) return fail(*failed_);
        return {};
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return done_ < asked_ || stop_; });
            if (done_ == asked_) return;
            const std::uint64_t target = asked_;
            const fs::path folder = folder_;
            lock.unlock();
            Status flushed = flush_folder(folder);
            lock.lock();
            if (!flushed) failed_ = flushed.error();
            done_ = target;
            done_cv_.notify_all();
            if (failed_) return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_cv_;
    fs::path folder_;
    std::uint64_t asked_ = 0, done_ = 0;
    std::optional<std::string> failed_;
    bool stop_ = false;
    std::thread thread_;
};

Status chapter_loop(DownloadCall& call) {
    const DownloadArgs& a = call.args;
    const std::size_t n = call.wanted.size();
    ChapterFlusher flush;
    for (std::size_t i = 0; i < n; ++i) {
        if (SUWA_CANCEL.load()) {
            call.cancelled = true;
            return flush.wait();
        }
        const WantChapter& ch = call.wanted[i];
        const std::int64_t page_count = chapter_page_count(call, ch);
        if (page_count < 1) continue;
        const std::string number = chapter_number_text(ch.number);
        if (const std::string label = sanitize_folder(chapter_folder_label(ch.number));
            call.kept_folders.contains(label)) {
            // Packed already: nothing to fetch, and a folder left beside the volume is put away
            // with the others at the end.
            const fs::path left = call.series / label;
            auto& used = call.chapter_folders;
            if (is_folder(left) && std::find(used.begin(), used.end(), left) == used.end()) used.push_back(left);
            ++call.finished;
            emit_progress("download", i + 1, n, fmt::format("Ch. {} · already downloaded", number));
            continue;
        }
        const fs::path folder = TRY(chapter_folder(call, ch));
        if (!a.force && count_pages(folder) >= std::uint64_t(page_count)) {
            ++call.finished;
            emit_progress("download", i + 1, n, fmt::format("Ch. {} · already downloaded", number));
            continue;
        }
        TRY(fetch_chapter_pages(call, i, folder, page_count));
        if (call.cancelled) return flush.wait();
        TRY(flush.add(folder));
        ++call.finished;
        emit_progress("download", i + 1, n, fmt::format("Ch. {}", number));
    }
    return flush.wait();
}

// Until the first chapter the series folder is only a promise: a call failing that early takes
// back the folder it made, when nothing came into it.
void remove_fresh_series_folder(const DownloadCall& call) {
    if (call.created_series) ::rmdir(call.series.c_str());
}

}  // namespace

void emit_progress(std::string_view event, std::string phase, std::uint64_t done, std::uint64_t total,
                   std::string label, std::uint64_t bytes_per_sec) {
    emit_event(event, Json(SuwaProgress{std::move(phase), done, total, std::move(label), bytes_per_sec}));
}

std::int64_t chapter_page_count(DownloadCall& call, const WantChapter& ch) {
    if (auto known = call.page_counts.find(ch.index); known != call.page_counts.end()) return known->second;
    std::int64_t count = ch.page_count;
    auto details = get_json(call.client, call.args.conn,
                            fmt::format("/api/v1/manga/{}/chapter/{}", call.args.manga_id, ch.index), {});
    if (details) {
        if (std::int64_t c = v_i64(*details, "pageCount"); c >= 1) count = c;
    }
    call.page_counts.emplace(ch.index, count);
    return count;
}

bool near_any(const std::vector<double>& numbers, double x) {
    return std::any_of(numbers.begin(), numbers.end(), [x](double y) { return std::fabs(x - y) < MATCH_TOLERANCE; });
}

std::vector<double> plan_volume_numbers(const std::vector<organize::PlanVolume>& plan) {
    std::vector<double> out;
    for (const auto& v : plan) out.push_back(double(v.n));
    return out;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool move_folder_no_replace(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

Result<DownloadResult> download_series(const DownloadArgs& a) {
    DownloadCall call{a, client(), {}, {}, false, {}, {}, 0, 0, 0, {}, 0, {}, false, false, {}, {}, {}, {}, {}, {}, {}};
    if (!is_folder(a.library_root)) return fail("Set your library folder first (Settings → Library).");
    call.series = fs::path(a.library_root) / sanitize_folder(a.series_name);
    call.created_series = TRY(make_folder(call.series));

    auto list = get_json(call.client, a.conn, fmt::format("/api/v1/manga/{}/chapters", a.manga_id),
                         {{"onlineFetch", "true"}});
    if (!list) {
        remove_fresh_series_folder(call);
        return fail(list.error());
    }
    if (!list->is_array() || list->empty()) {
        remove_fresh_series_folder(call);
        return fail("Suwayomi found no chapters for this series.");
    }
    const std::vector<Json> entries(list->begin(), list->end());
    call.entries_are_volumes = !a.raw && !a.plan.empty() && entries_are_volumes(entries);
    call.wanted = choose_chapters(a, entries, call.entries_are_volumes);
    if (call.wanted.empty()) {
        remove_fresh_series_folder(call);
        return fail(missing_chapters_message(entries, flattened_plan(a.plan)));
    }
    const bool cbz = a.format.kind == organize::OutputFormat::Cbz;
    if (cbz && !a.raw && !a.plan.empty()) pre_resolve_covers(call);
    find_kept_volumes(call);

    // From here a cancel request also ends the request in flight, not only the next one.
    call.client.set_cancel_hook([] { return SUWA_CANCEL.load(); });
    call.window_start = std::chrono::steady_clock::now();
    TRY(chapter_loop(call));

    DownloadResult result;
    result.series_path = utf8_lossy(call.series.native());
    result.chapters_downloaded = call.finished;
    result.skipped_pages = call.skipped;
    result.bytes_downloaded = call.total_bytes;
    if (call.cancelled) {
        result.cancelled = true;
        if (call.created_series) result.partial_paths = {result.series_path};
        else result.partial_paths = call.created_folders;
        return result;
    }
    std::vector<organize::PlanVolume> plan_used = a.plan;
    auto volumes = finish_download(call, plan_used);
    if (!volumes) {
        end_download_job(call);
        return fail(std::move(volumes).error());
    }
    result.volumes = std::move(*volumes);
    if (cbz && !result.volumes.empty()) result.volume_covers = add_download_covers(call, result.volumes, plan_used.size());
    put_away_loose_folders(call);
    emit_progress("done", call.wanted.size(), call.wanted.size(), a.series_name);
    return result;
}

}  // namespace kavrel::suwayomi
