/*
 * Brings missing leg folders onto disk and reports what a language pair still needs. An install
 * takes the lock, fetches the records, plans the missing legs and then, leg by leg, downloads into
 * a temporary folder, writes "VERSION" last and swaps the folder into place. One Counters object
 * runs through the whole install, so progress spans its files and legs. status doesn't take the
 * install lock, which lets install_with call it while still holding that non-recursive mutex.
 */
#include "offline_mt/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "drovask/cache.h"
#include "http/reason_phrase.h"
#include "http/service_addresses.h"
#include "lib/atomic_write.h"
#include "lib/event_sink.h"
#include "offline_mt/catalogue.h"
#include "offline_mt/folder.h"
#include "offline_mt/http.h"

namespace kavrel::offline_mt {

namespace {

namespace fs = std::filesystem;

constexpr const char* DAMAGED = "The download was damaged (checksum mismatch). Try again.";
// The declared size is only a claim: never reserve more than this up front.
constexpr std::uint64_t MAX_RESERVE = std::uint64_t(64) << 20;
constexpr std::uint64_t REPORT_STEP = 1048576;

using Report = std::function<void(const Progress&)>;

struct Counters {
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
};

struct PlannedLeg {
    Leg leg;
    std::vector<Record> records;
};

// Keeps the downloaded file in memory and returns what verify_and_decompress makes of it; nothing
// is written to disk from here.
Result<std::vector<std::uint8_t>> download(const http::Client& client, const Record& record, Counters& counters,
                                           const Report& report) {
    http::Request request;
    request.url = fmt::format("{}/{}", http::service_address(http::OFFLINE_MT_ATTACHMENTS), record.attachment.location);
    std::string body;
    body.reserve(std::size_t(std::min(record.attachment.size, MAX_RESERVE)));
    std::uint64_t received = 0, last_reported = 0;
    bool oversized = false;
    auto response = client.exchange(request, http::ReadBody::OnSuccess, [&](std::string_view chunk) {
        // Checked before appending, so the body never grows past MAX_DOWNLOAD, whatever size was
        // declared.
        if (received + chunk.size() > MAX_DOWNLOAD) {
            oversized = true;
            return false;
        }
        body.append(chunk);
        received += chunk.size();
        // Counts earlier files too, while last_reported restarts at 0: with 30 MiB completed, the
        // next file's first chunk is already more than REPORT_STEP ahead and is reported at once.
        std::uint64_t done = counters.completed + received;
        if (done - last_reported > REPORT_STEP) {
            last_reported = done;
            report(Progress{"download", done, counters.total});
        }
        return true;
    });
    if (!response) return fail(std::move(response).error().text);
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("The download failed ({}).", http::status_text(response->status)));
    if (oversized) return fail(DAMAGED);
    if (response->body_error) return fail(*response->body_error);
    // A file smaller than declared still adds its declared size: 10 bytes received of 12 add 12,
    // so finished files don't leave the count short of the total.
    counters.completed += std::max(received, record.attachment.size);
    if (!record.decompressed_hash) return fail("No checksum for the model.");
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    auto decoded = drovask::cache::verify_and_decompress(bytes, record.decompressed_hash);
    if (!decoded) return fail(DAMAGED);
    return std::move(*decoded);
}

// Written and flushed, so a leg whose "VERSION" exists holds complete files after a crash too.
Result<void> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error());
    auto written = write_all(fd, bytes);
    // Flushing is tried only after a full write, so the first error is the one returned.
    if (written && ::fsync(fd) != 0) written = fail(os_error());
    ::close(fd);
    return written;
}

// The new leg folder takes the old one's place in one step; the old one is deleted afterwards,
// so no moment exists without a complete leg.
Result<void> swap_in(const fs::path& temp, const fs::path& leg) {
    std::error_code ec;
    struct stat st;
    if (::lstat(leg.c_str(), &st) == 0) {
        // The exchange needs both names to exist, hence the lstat above.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, leg.c_str(), RENAME_EXCHANGE) == 0) {
            fs::remove_all(temp, ec);  // the old leg, now under the temporary name
            return {};
        }
        // These codes are taken as no support for the exchange; any other error returns with the
        // old leg still in place.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(os_error());
        fs::remove_all(leg, ec);  // no exchange on this file system
    }
    if (::rename(temp.c_str(), leg.c_str()) != 0) return fail(os_error());
    return {};
}

Result<void> install_leg(const http::Client& client, const fs::path& dir, const PlannedLeg& planned,
                         Counters& counters, const Report& report) {
    // Dereferenced without a test because install_with has refused legs whose codes leg_path
    // rejects.
    fs::path folder = *leg_path(dir, planned.leg);
    fs::path temp = *leg_path(dir, planned.leg, true);
    std::error_code ec;
    // Leftovers of an interrupted install would otherwise mix with the new files.
    fs::remove_all(temp, ec);
    if (!fs::create_directories(temp, ec) && ec) return fail(ec.message());

    // A lambda, so that a failing TRY returns here and the temporary folder is removed in one
    // place.
    auto work = [&]() -> Result<void> {
        std::string version;
        for (const Record& record : planned.records) {
            auto bytes = TRY(download(client, record, counters, report));
            TRY(write_file(temp / record.name, bytes));
            if (record.file_type == "model") version = record.version;
        }
        report(Progress{"verify", counters.completed, counters.total});
        // Written after the model files because leg_installed looks at nothing else.
        TRY(write_file(temp / "VERSION",
                       std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size())));
        // Waits behind jobs already queued; a cached engine keeps its model mapped from the folder
        // about to be replaced.
        forget_engines(planned.leg);
        TRY(swap_in(temp, folder));
        return {};
    };
    auto done = work();
    if (!done) fs::remove_all(temp, ec);
    return done;
}

}  // namespace

std::mutex& install_lock() {
    static std::mutex m;
    return m;
}

Result<Status> status(std::string_view source, std::string_view target) {
    auto dir = translator_dir();
    if (!dir) return fail(NOT_READY);
    auto pair = legs(source, target);
    std::uint64_t stored = dir_size(*dir);
    if (pair.empty()) return Status{"unsupported", 0, stored};
    std::vector<Leg> missing;
    for (const Leg& leg : pair)
        if (!leg_installed(*dir, leg)) missing.push_back(leg);
    if (missing.empty()) return Status{"installed", 0, stored};

    // Falls back from the records in memory to the cached catalogue; with neither readable the
    // answer is "download" with 0 bytes.
    Records records = records_in_memory();
    std::vector<Record> from_file;
    if (!records) {
        auto text = cached_catalogue(*dir);
        auto parsed = text ? parse_records(*text) : Result<std::vector<Record>>(fail("unreadable"));
        if (!parsed) return Status{"download", 0, stored};
        from_file = std::move(*parsed);
    }
    const std::vector<Record>& list = records ? *records : from_file;
    std::uint64_t bytes = 0;
    for (const Leg& leg : missing) {
        auto files = leg_files(list, leg);
        if (!files) return Status{"unsupported", 0, stored};
        // Counts missing legs alone: with one of two legs installed, only the other's files are
        // added.
        for (const Record& r : *files) bytes += r.attachment.size;
    }
    return Status{"download", bytes, stored};
}

Result<Status> install_with(std::string_view source, std::string_view target, const Report& report) {
    auto dir = translator_dir();
    if (!dir) return fail(NOT_READY);
    // Overlapping installs would share a leg's folders; the later one finds the leg installed.
    std::lock_guard lock(install_lock());
    Records records = TRY(fetch_records());

    std::vector<PlannedLeg> plan;
    // The whole plan is made before the first download, so a pair whose second leg has no files
    // fails without downloading the first.
    for (const Leg& leg : legs(source, target)) {
        if (leg_installed(*dir, leg)) continue;
        auto files = leg_files(*records, leg);
        if (!files || !leg_path(*dir, leg))
            return fail(fmt::format("There's no built-in model for {} → {}.", leg.first, leg.second));
        plan.push_back(PlannedLeg{leg, std::move(*files)});
    }
    Counters counters;
    for (const auto& p : plan)
        for (const Record& r : p.records) counters.total += r.attachment.size;
    report(Progress{"download", 0, counters.total});

    auto client = TRY(http());
    // Legs finished before a failure stay installed, and a retry skips them.
    for (const PlannedLeg& p : plan) TRY(install_leg(client, *dir, p, counters, report));
    report(Progress{"done", counters.total, counters.total});
    return status(source, target);
}

Result<Status> install(std::string_view source, std::string_view target) {
    return install_with(source, target,
                        [](const Progress& p) { emit_event(INSTALL_EVENT, Json(p)); });
}

}  // namespace kavrel::offline_mt
