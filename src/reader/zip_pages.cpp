#include "reader/zip_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/regular_file.h"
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

struct Lease::Slot {
    Version version;
    Clock::time_point stored;
    EntryList entries;  // none: not a ZIP archive that opens
    std::mutex mutex;   // guards `za`, `spares` and `last_used`
    std::optional<archive::ZipArchive> za;
    std::vector<archive::ZipArchive> spares;  // handles that leases opened, kept for the next ones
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
            }
            any_open = any_open || slot->za.has_value() || !slot->spares.empty();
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
    auto za = archive::ZipArchive::open(std::move(*file));
    if (!za) return slot;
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

}  // namespace kavrel::reader::zip_pages
