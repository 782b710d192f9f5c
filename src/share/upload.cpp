// Uploads of accepted items: the body is streamed into ".{name}.part" beside the destination and
// moved into place. Every step works relative to the destination's folder, which is reached one
// clean name at a time from its root, so nothing a peer sends can place a file elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "library/io_error.h"
#include "lib/text.h"
#include "share/fd.h"
#include "share/receive.h"
#include "share/share.h"

namespace kavrel::share {

namespace {

constexpr std::size_t BUFFER_SIZE = 256 * 1024;
// How much written data may wait before the kernel is asked to write it out.
constexpr std::uint64_t WRITE_OUT_EVERY = 8 * 1024 * 1024;
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);

std::string errno_text() { return library::io_error_text(errno); }

// The destination's folder, made with its missing parents.
Result<Fd> open_folder(const Destination& d) {
    std::error_code ec;
    std::filesystem::create_directories(d.root, ec);
    Fd dir(::open(d.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail(errno_text());
    for (std::size_t i = 0; i + 1 < d.parts.size(); ++i) {
        const char* part = d.parts[i].c_str();
        if (::mkdirat(dir.fd, part, 0777) != 0 && errno != EEXIST) return fail(errno_text());
        Fd next(::openat(dir.fd, part, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (next.fd < 0) return fail(errno_text());
        dir = std::move(next);
    }
    return dir;
}

// The temporary names of the uploads running in this process. Two uploads to one destination (the
// same item sent twice at once, or two items of one name) each get a file of their own, so neither
// can truncate, remove or move into place what the other writes.
class ClaimedPart {
public:
    ClaimedPart(const std::filesystem::path& folder, const std::string& name) {
        auto& in_use = registry();
        std::lock_guard lock(in_use.mutex);
        for (int k = 1;; ++k) {
            part_ = k == 1 ? fmt::format(".{}.part", name) : fmt::format(".{}.{}.part", name, k);
            key_ = (folder / part_).native();
            if (in_use.paths.insert(key_).second) break;
        }
    }
    ~ClaimedPart() {
        auto& in_use = registry();
        std::lock_guard lock(in_use.mutex);
        in_use.paths.erase(key_);
    }
    ClaimedPart(const ClaimedPart&) = delete;
    ClaimedPart& operator=(const ClaimedPart&) = delete;
    const std::string& name() const { return part_; }

private:
    struct Registry {
        std::mutex mutex;
        std::set<std::string> paths;
    };
    static Registry& registry() {
        static Registry r;
        return r;
    }
    std::string part_;
    std::string key_;
};

// Moves the finished file into place unless something is there by now: true when moved, false
// when the destination existed.
Result<bool> move_into_place(int dir, const std::string& part, const std::string& name) {
    if (::renameat2(dir, part.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno_text());
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::linkat(dir, part.c_str(), dir, name.c_str(), 0) != 0) {
        if (errno == EEXIST) return false;
        return fail(errno_text());
    }
    ::unlinkat(dir, part.c_str(), 0);
    return true;
}

std::uint64_t received_bytes(const Incoming& in) {
    std::uint64_t sum = 0;
    for (auto i : in.received) sum += in.items[i].size;
    return sum;
}

// Writes all of `bytes` at the file's position.
Status write_all(int file, std::span<const char> bytes) {
    for (std::size_t off = 0; off < bytes.size();) {
        const auto n = ::write(file, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        off += std::size_t(n);
    }
    return {};
}

// Streams the body into the open file; checks the offer and reports progress now and then. The
// kernel is asked to start writing each finished stretch out at once, so the flush at the end only
// waits for the last one instead of the whole file.
Status write_body(http::ServerRequest& req, Shared& shared, const std::string& id, int file, std::uint64_t size) {
    std::vector<char> buffer(BUFFER_SIZE);
    std::uint64_t written = 0, flushed = 0;
    auto clock = std::chrono::steady_clock::now();
    for (;;) {
        // The buffer is filled before it is written: the body arrives in pieces far smaller.
        std::size_t held = 0;
        bool end = false;
        while (held < buffer.size()) {
            auto got = req.read_body(std::span<char>(buffer).subspan(held));
            if (!got) return fail(got.error());
            if (*got == 0) {
                end = true;
                break;
            }
            held += *got;
        }
        written += held;
        if (written > size) return fail("more data than offered");
        TRY(write_all(file, std::span<const char>(buffer.data(), held)));
        if (end) {
            if (written != size) return fail(fmt::format("got {} of {} bytes", written, size));
            (void)::fsync(file);
            return {};
        }
        if (written - flushed >= WRITE_OUT_EVERY) {
            (void)::sync_file_range(file, off_t(flushed), off_t(written - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - clock < PROGRESS_EVERY) continue;
        clock = now;
        std::lock_guard lock(shared.incoming.mutex);
        auto it = shared.incoming.value.find(id);
        if (it == shared.incoming.value.end()) return fail("offer gone");
        if (it->second.status != "accepted") return fail("cancelled");
        it->second.bytes = written + received_bytes(it->second);
        shared.emit("share:incoming", it->second);
    }
}

Json series_of(const Incoming& in) {
    std::set<std::string> seen;
    Json out = Json::array();
    for (const auto& item : in.items)
        if (seen.insert(item.series).second) out.push_back(item.series);
    return out;
}

// Records a stored or skipped item; the event of a finished offer goes out after the lock. False
// when the offer is gone.
bool record(Shared& shared, const std::string& id, std::uint64_t index, bool skipped) {
    std::optional<Incoming> finished;
    {
        std::lock_guard lock(shared.incoming.mutex);
        auto it = shared.incoming.value.find(id);
        if (it == shared.incoming.value.end()) return false;
        Incoming& in = it->second;
        (skipped ? in.skipped : in.received).push_back(index);
        in.bytes = received_bytes(in);
        if (in.received.size() + in.skipped.size() >= in.items.size()) in.status = "done";
        shared.emit("share:incoming", in);
        if (in.status == "done") finished = in;
    }
    if (!finished) return true;
    Json payload = Json::object();
    payload["count"] = finished->received.size();
    payload["from"] = device_json(finished->from);
    payload["id"] = finished->id;
    payload["series"] = series_of(*finished);
    shared.emit("share:received", payload);
    return true;
}

}  // namespace

void upload(http::ServerRequest& req, Shared& shared, const std::string& id, std::uint64_t index) {
    const auto ip = client_ip(req, shared);
    Destination dest;
    std::uint64_t size = 0;
    {
        std::lock_guard lock(shared.incoming.mutex);
        auto it = shared.incoming.value.find(id);
        if (it == shared.incoming.value.end() || it->second.sender_ip != ip)
            return respond_error(req, 404, "no such offer");
        const Incoming& in = it->second;
        if (in.status != "accepted") return respond_error(req, 409, "offer not accepted");
        auto listed = [&](const std::vector<std::uint64_t>& v) { return std::find(v.begin(), v.end(), index) != v.end(); };
        if (listed(in.received) || listed(in.skipped)) return respond_json(req, 200, Json{{"skipped", true}});
        if (index >= in.destinations.size() || !in.destinations[index]) return respond_error(req, 404, "no such item");
        dest = *in.destinations[index];
        size = in.items[index].size;
    }
    const std::string& name = dest.file_name();
    const ClaimedPart claimed(dest.folder(), is_valid_utf8(name) ? name : "item");
    const std::string& part = claimed.name();

    auto dir = open_folder(dest);
    if (!dir) return respond_error(req, 400, dir.error());
    // A stale entry of an earlier try goes first (no running upload holds this name); the new file
    // is ours alone and no link.
    ::unlinkat(dir->fd, part.c_str(), 0);
    Fd file(::openat(dir->fd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd < 0) return respond_error(req, 400, errno_text());
    auto written = write_body(req, shared, id, file.fd, size);
    file = Fd();
    if (!written) {
        ::unlinkat(dir->fd, part.c_str(), 0);
        return respond_error(req, 400, written.error());
    }
    auto moved = move_into_place(dir->fd, part, name);
    if (!moved) {
        ::unlinkat(dir->fd, part.c_str(), 0);
        return respond_error(req, 500, moved.error());
    }
    if (!*moved) ::unlinkat(dir->fd, part.c_str(), 0);
    Json reply = Json::object();
    reply["ok"] = true;
    if (record(shared, id, index, !*moved)) reply["skipped"] = !*moved;
    respond_json(req, 200, reply);
}

}  // namespace kavrel::share
