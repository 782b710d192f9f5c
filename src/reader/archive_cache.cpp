#include "reader/archive_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "lib/atomic_write.h"
#include "lib/digest.h"
#include "library/names.h"
#include "lib/text.h"
#include "reader/archive_walk.h"
#include "reader/keyed_locks.h"

namespace kavrel::archive_cache {

namespace {

namespace fs = std::filesystem;

struct NamesEntry {
    Signature signature;
    NameList names;
};

struct CacheState {
    std::mutex root_mutex;
    std::optional<fs::path> root;

    std::mutex names_mutex;
    std::map<fs::path, NamesEntry> names;

    // One lock per extraction folder being made.
    reader::KeyedLocks extracting;

    std::mutex marked_mutex;
    std::set<fs::path> marked;
};

CacheState& state() {
    static CacheState s;
    return s;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The work folder is the temporary of the whole extraction: it is renamed into place only when
// complete, so the files inside need no temporaries of their own.
bool write_page(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes).has_value();
    return ::close(fd) == 0 && ok;
}

// Writes pages on threads of their own while the walk decodes the next ones: a front-to-back
// archive cannot be decoded any faster, and writing a page into the page cache costs about as
// long as decoding it, so one writer alone would set the pace. At most QUEUED pages wait in
// memory. Without a thread to spare, pages are written in place.
class PageWriter {
public:
    PageWriter() {
        try {
            for (std::size_t i = 0; i < WRITERS; ++i) threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;
    ~PageWriter() { (void)finish(); }

    void add(fs::path file, std::vector<std::uint8_t> bytes) {
        if (threads_.empty()) {
            if (ok_ && !write_page(file, bytes)) ok_ = false;
            return;
        }
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < QUEUED || !ok_; });
        if (!ok_) return;  // a write failed: the extraction is lost anyway
        queue_.emplace_back(std::move(file), std::move(bytes));
        ready_.notify_one();
    }

    // Waits for every page; true when each was written.
    bool finish() {
        if (!threads_.empty()) {
            {
                std::lock_guard lock(mutex_);
                closed_ = true;
            }
            ready_.notify_all();
            for (auto& t : threads_) t.join();
            threads_.clear();
        }
        return ok_;
    }

private:
    static constexpr std::size_t WRITERS = 2;
    static constexpr std::size_t QUEUED = 6;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
            if (queue_.empty()) return;
            auto [file, bytes] = std::move(queue_.front());
            queue_.pop_front();
            room_.notify_one();
            lock.unlock();
            const bool written = write_page(file, bytes);
            bytes = {};  // freed outside the lock
            lock.lock();
            if (!written) {
                ok_ = false;
                queue_.clear();
                room_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::pair<fs::path, std::vector<std::uint8_t>>> queue_;
    bool closed_ = false;
    bool ok_ = true;
    std::vector<std::thread> threads_;
};

// Unpacks the archive into `work`; true when the walk ended cleanly and every page was written.
bool unpack(const fs::path& archive, const std::vector<std::string>& names, const fs::path& work) {
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < names.size(); ++i) position[names[i]] = i;  // a repeat keeps its last
    PageWriter writer;
    bool walked = reader::extract_archive_images(
        archive, [&](const std::string& name, std::vector<std::uint8_t> bytes) {
            auto it = position.find(name);
            if (it == position.end()) return;
            writer.add(work / file_name(it->second, name), std::move(bytes));
        });
    const bool written = writer.finish();
    return walked && written;
}

}  // namespace

void init(const fs::path& cache_dir) {
    fs::path root_dir = cache_dir / "archives";
    {
        auto& s = state();
        std::lock_guard lock(s.root_mutex);
        if (s.root) return;
        s.root = root_dir;
    }
    try {
        std::thread([root_dir] { prune(root_dir, PRUNE_LIMIT, PRUNE_TARGET); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: this run goes without pruning; the next start-up catches up.
    }
}

std::optional<fs::path> root() {
    auto& s = state();
    std::lock_guard lock(s.root_mutex);
    return s.root;
}

std::optional<Signature> signature(const fs::path& archive) {
    struct stat st{};
    if (::stat(archive.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return Signature{std::uint64_t(st.st_size), std::uint64_t(st.st_mtim.tv_sec)};
}

NameList image_names(const fs::path& archive) {
    auto& s = state();
    auto sig = signature(archive);
    if (sig) {
        std::lock_guard lock(s.names_mutex);
        auto it = s.names.find(archive);
        if (it != s.names.end() && it->second.signature == *sig) return it->second.names;
    }
    // Listed without the lock: two threads that miss together both list, the later store wins.
    auto names = std::make_shared<const std::vector<std::string>>(reader::list_archive_images(archive));
    if (sig) {
        std::lock_guard lock(s.names_mutex);
        if (s.names.size() >= NAMES_CAPACITY) s.names.clear();
        s.names.insert_or_assign(archive, NamesEntry{*sig, names});
    }
    return names;
}

std::optional<fs::path> extracted_dir(const fs::path& archive, const std::vector<std::string>& names) {
    auto cache_root = root();
    if (!cache_root) return std::nullopt;
    auto sig = signature(archive);
    if (!sig) return std::nullopt;
    std::string digest = sha256_hex(fmt::format("{}|{}|{}", utf8_lossy(archive.native()), sig->size,
                                                sig->mtime_secs));
    if (digest.empty()) return std::nullopt;
    fs::path folder = *cache_root / digest;
    if (is_dir(folder)) {
        mark_used(folder);
        return folder;
    }

    auto lock_share = state().extracting.get(folder);
    std::lock_guard folder_guard(*lock_share);
    if (is_dir(folder)) {  // another request finished it while this one waited
        mark_used(folder);
        return folder;
    }

    fs::path work = folder;
    work += ".tmp";
    std::error_code ec;
    fs::remove_all(work, ec);
    if (!fs::create_directories(work, ec) || ec) {
        state().extracting.drop(folder);
        return std::nullopt;
    }
    bool ok = unpack(archive, names, work);
    if (ok) {
        fs::rename(work, folder, ec);
        ok = !ec;
    }
    state().extracting.drop(folder);
    if (ok) {
        mark_used(folder);
        return folder;
    }
    fs::remove_all(work, ec);
    return std::nullopt;
}

std::string file_name(std::size_t position, std::string_view entry_name) {
    std::string_view last = entry_name;
    while (!last.empty() && last.back() == '/') last.remove_suffix(1);
    if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
    std::string ext;
    auto dot = last.rfind('.');
    // As for paths: no dot, a name whose only dot leads it, and ".." have no extension.
    if (dot != std::string_view::npos && dot != 0 && last != "..") {
        std::string_view raw = last.substr(dot + 1);
        if (is_valid_utf8(raw)) {
            for (char c : raw) {
                if (ext.size() == 5) break;
                if (is_ascii_alpha(c) || is_ascii_digit(c)) ext += ascii_lower(c);
            }
        }
    }
    if (ext.empty()) ext = "img";
    return fmt::format("{:05}.{}", position, ext);
}

void mark_used(const fs::path& folder) {
    auto& s = state();
    {
        std::lock_guard lock(s.marked_mutex);
        if (!s.marked.insert(folder).second) return;
    }
    // Creating or truncating the empty file sets its modification time to now.
    int fd = ::open((folder / ".used").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) ::close(fd);
}

}  // namespace kavrel::archive_cache
