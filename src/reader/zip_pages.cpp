#include "reader/zip_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/crc32.h"
#include "archive/page_size_cap.h"
#include "archive/regular_file.h"
#include "archive/zip_directory.h"
#include "archive/zip_archive.h"
#include "library/names.h"
#include "reader/keyed_locks.h"

namespace kavrel::reader::zip_pages {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Version {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const Version&) const = default;
};

Version version_of(const struct stat& st) {
    return Version{st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

}  // namespace

// Where the stored entries' bytes lie, read from the archive once; each entry's data offset is
// found and its bytes checked on first use.
struct StoredEntries {
    std::vector<archive::ZipDirEntry> directory;
    std::unique_ptr<std::atomic<std::uint64_t>[]> data;  // 0: not found yet
    std::unique_ptr<std::atomic<bool>[]> checked;
};

struct Lease::Slot {
    Version version;
    Clock::time_point stored;
    EntryList entries;  // none: not a ZIP archive that opens
    std::uint64_t entry_count = 0;
    std::mutex mutex;   // guards `za`, `spares`, `file`, `stored_entries` and `last_used`
    std::optional<archive::ZipArchive> za;
    std::vector<archive::ZipArchive> spares;  // handles that leases opened, kept for the next ones
    std::shared_ptr<archive::RegularFile> file;  // for stored entries; closed with the handles
    std::shared_ptr<const StoredEntries> stored_entries;
    bool no_stored_entries = false;  // the directory could not be read as libzip read it
    Clock::time_point last_used;
};

namespace {

using Slot = Lease::Slot;

struct State {
    std::mutex mutex;
    std::map<fs::path, std::shared_ptr<Slot>> slots;
    KeyedLocks building;  // one build per archive at a time
    bool closer_running = false;
};

// Never destroyed: the closing thread may still look at it while the process exits.
State& state() {
    static State* s = new State();
    return *s;
}

std::vector<loc::ZipEntry> image_entries_of(const archive::ZipArchive& za) {
    std::vector<loc::ZipEntry> kept;
    for (std::uint64_t i = 0, n = za.entry_count(); i < n; ++i) {
        if (!za.can_open(i) || za.is_dir(i) || za.is_symlink(i)) continue;
        auto name = za.name(i);
        if (name && library::is_image_name(*name)) kept.push_back({std::string(*name), i});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return kept;
}

// Closes handles idle for IDLE_CLOSE; ends when none is left open.
void close_idle_handles() {
    auto& s = state();
    for (;;) {
        std::this_thread::sleep_for(IDLE_CLOSE / 3);
        std::lock_guard lock(s.mutex);
        bool any_open = false;
        for (auto& [path, slot] : s.slots) {
            std::unique_lock slot_lock(slot->mutex, std::try_to_lock);
            if (!slot_lock) {
                any_open = true;  // in use right now
                continue;
            }
            if (Clock::now() - slot->last_used >= IDLE_CLOSE) {
                slot->za.reset();
                slot->spares.clear();
                slot->file.reset();
            }
            any_open = any_open || slot->za.has_value() || !slot->spares.empty() || slot->file;
        }
        if (!any_open) {
            s.closer_running = false;
            return;
        }
    }
}

// Called without a slot's lock held (the closing thread takes the state's lock first).
void ensure_closer() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.closer_running) return;
    try {
        std::thread(close_idle_handles).detach();
        s.closer_running = true;
    } catch (const std::system_error&) {
        // No thread to spare: handles stay open until their archive leaves the cache.
    }
}

std::shared_ptr<Slot> lookup(const fs::path& archive, const Version& version) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.slots.find(archive);
    if (it == s.slots.end() || !(it->second->version == version)) return nullptr;
    return it->second;
}

void store(const fs::path& archive, const std::shared_ptr<Slot>& slot) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.slots.size() >= CAPACITY && !s.slots.contains(archive)) {
        auto oldest = std::min_element(s.slots.begin(), s.slots.end(),
                                       [](const auto& a, const auto& b) { return a.second->stored < b.second->stored; });
        s.slots.erase(oldest);  // its handle closes with the last reader holding it
    }
    s.slots.insert_or_assign(archive, slot);
}

// The version is that of the opened file, so entries and handle always belong together.
std::shared_ptr<Slot> build(const fs::path& archive) {
    auto file = archive::open_regular_file(archive);
    if (!file) return nullptr;
    auto slot = std::make_shared<Slot>();
    slot->version = version_of(file->stat());
    slot->stored = Clock::now();
    const int copy = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) slot->file = std::make_shared<archive::RegularFile>(copy, file->stat());
    auto za = archive::ZipArchive::open(std::move(*file));
    if (!za) {
        slot->file.reset();
        return slot;
    }
    slot->entry_count = za->entry_count();
    slot->entries = std::make_shared<const std::vector<loc::ZipEntry>>(image_entries_of(*za));
    slot->za = std::move(*za);
    slot->last_used = Clock::now();
    return slot;
}

std::shared_ptr<Slot> slot_for(const fs::path& archive) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const Version version = version_of(st);
    if (auto hit = lookup(archive, version)) return hit;

    auto lock = state().building.get(archive);
    std::unique_lock building(*lock);  // waits while another thread reads this archive
    if (auto hit = lookup(archive, version)) return hit;
    auto slot = build(archive);
    if (slot) store(archive, slot);
    state().building.drop(archive);
    building.unlock();
    if (slot && slot->entries) ensure_closer();
    return slot;
}

}  // namespace

EntryList image_entries(const fs::path& archive) {
    auto slot = slot_for(archive);
    return slot ? slot->entries : nullptr;
}

std::optional<std::vector<std::uint8_t>> read_entry(const fs::path& archive, std::uint64_t index) {
    auto slot = slot_for(archive);
    if (!slot || !slot->entries) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    {
        std::lock_guard lock(slot->mutex);
        if (!slot->za) {  // closed while idle: open the same version again
            auto file = archive::open_regular_file(archive);
            if (!file || !(version_of(file->stat()) == slot->version)) return std::nullopt;
            auto za = archive::ZipArchive::open(std::move(*file));
            if (!za) return std::nullopt;
            slot->za = std::move(*za);
        }
        slot->last_used = Clock::now();
        if (auto bytes = slot->za->read(index)) out = std::move(*bytes);
    }
    ensure_closer();
    return out;
}

Lease::Lease(std::shared_ptr<Slot> slot, std::optional<archive::ZipArchive> za)
    : slot_(std::move(slot)), za_(std::move(za)), entries_(slot_->entries) {}
Lease::Lease(Lease&& other) noexcept
    : slot_(std::move(other.slot_)), za_(std::move(other.za_)), entries_(std::move(other.entries_)) {
    other.za_.reset();
}

// The handle goes back to its slot when the slot has none, so the next reader need not open one.
Lease::~Lease() {
    if (!slot_ || !za_) return;
    {
        std::lock_guard lock(slot_->mutex);
        if (!slot_->za)
            slot_->za = std::move(za_);
        else if (slot_->spares.size() < LEASE_SPARES)
            slot_->spares.push_back(std::move(*za_));
        slot_->last_used = Clock::now();
    }
    ensure_closer();
}

std::optional<Lease> lease(const fs::path& archive) {
    auto slot = slot_for(archive);
    if (!slot || !slot->entries) return std::nullopt;
    std::optional<archive::ZipArchive> za;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->za) {
            za = std::move(slot->za);
            slot->za.reset();
        } else if (!slot->spares.empty()) {
            za = std::move(slot->spares.back());
            slot->spares.pop_back();
        }
    }
    if (!za) {
        auto file = archive::open_regular_file(archive);
        if (!file || !(version_of(file->stat()) == slot->version)) return std::nullopt;
        auto opened = archive::ZipArchive::open(std::move(*file));
        if (!opened) return std::nullopt;
        za = std::move(*opened);
    }
    return Lease(std::move(slot), std::move(za));
}

namespace {

// The slot's descriptor, opened again when it was closed while idle, and its stored entries.
std::pair<std::shared_ptr<archive::RegularFile>, std::shared_ptr<const StoredEntries>> stored_view(
    const fs::path& archive, Slot& slot) {
    std::lock_guard lock(slot.mutex);
    slot.last_used = Clock::now();
    if (!slot.file) {
        auto file = archive::open_regular_file(archive);
        if (!file || !(version_of(file->stat()) == slot.version)) return {};
        slot.file = std::make_shared<archive::RegularFile>(std::move(*file));
    }
    if (!slot.stored_entries && !slot.no_stored_entries) {
        auto directory = archive::read_zip_directory(slot.file->fd(), std::uint64_t(slot.version.size));
        if (!directory || directory->size() != slot.entry_count) {
            slot.no_stored_entries = true;
        } else {
            auto entries = std::make_shared<StoredEntries>();
            const auto n = directory->size();
            entries->directory = std::move(*directory);
            entries->data = std::make_unique<std::atomic<std::uint64_t>[]>(n);
            entries->checked = std::make_unique<std::atomic<bool>[]>(n);
            slot.stored_entries = std::move(entries);
        }
    }
    return {slot.file, slot.stored_entries};
}

// Whether the bytes in the file match the entry's CRC-32.
bool crc_matches(int fd, std::uint64_t offset, const archive::ZipDirEntry& entry) {
    std::vector<unsigned char> buf(std::size_t(std::min<std::uint64_t>(entry.size, 1u << 20)));
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < entry.size;) {
        const auto want = std::size_t(std::min<std::uint64_t>(buf.size(), entry.size - done));
        const auto n = ::pread(fd, buf.data(), want, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        crc = archive::crc32(crc, std::span(buf.data(), std::size_t(n)));
        done += std::uint64_t(n);
    }
    return crc == entry.crc;
}

}  // namespace

std::optional<FileRange> stored_entry(const fs::path& archive, std::uint64_t index) {
    auto slot = slot_for(archive);
    if (!slot || !slot->entries) return std::nullopt;
    auto [file, stored] = stored_view(archive, *slot);
    ensure_closer();
    if (!file || !stored || index >= stored->directory.size()) return std::nullopt;
    const auto& entry = stored->directory[index];
    if (entry.method != 0 || (entry.flags & 1) || entry.comp_size != entry.size || entry.size > archive::MAX_PAGE_BYTES)
        return std::nullopt;
    const auto size = std::uint64_t(slot->version.size);
    std::uint64_t data = stored->data[index].load();
    if (data == 0) {
        auto found = archive::zip_data_offset(file->fd(), entry, size);
        if (!found) return std::nullopt;
        data = *found;
        stored->data[index] = data;
    }
    if (!stored->checked[index].load()) {
        if (!crc_matches(file->fd(), data, entry)) return std::nullopt;
        stored->checked[index] = true;
    }
    const int fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    return FileRange{fd, data, entry.size, slot->entries};
}

}  // namespace kavrel::reader::zip_pages
