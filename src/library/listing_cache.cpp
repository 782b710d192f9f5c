/*
 * Serves chapter lists from a table keyed by path_key, as long as the directory signature matches
 * and the entry is fresh. A miss takes the lock of that series, looks again, then builds and
 * stores. Each table has its own mutex, and neither is held during a build, so a slow listing does
 * not hold up other series. When an operation on a table throws, that table is given up and lists
 * are built without it.
 */
#include "library/listing_cache.h"

#include <algorithm>

#include "library/chapter_listing.h"
#include "library/path_key.h"

namespace kavrel::library {

ChapterListingCache::ChapterListingCache(Clock now, Builder build) : now_(std::move(now)), build_(std::move(build)) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
    if (!build_) build_ = [](const std::filesystem::path& p) { return list_chapters_impl(p, true); };
}

ChapterListingCache& ChapterListingCache::instance() {
    // Built on first use; the language makes this initialization safe between threads.
    static ChapterListingCache CHAPTER_CACHE;
    return CHAPTER_CACHE;
}

std::size_t ChapterListingCache::size() const {
    std::lock_guard lock(chapter_cache_mu_);
    return chapter_cache_.size();
}

ChapterList ChapterListingCache::lookup(const std::string& key, const DirSignature& sig) {
    std::lock_guard lock(chapter_cache_mu_);
    if (chapter_cache_unusable_) return nullptr;
    auto it = chapter_cache_.find(key);
    // An entry with another signature is a miss but stays in the table until store replaces or
    // evicts it.
    if (it == chapter_cache_.end() || !(it->second.sig == sig)) return nullptr;
    // The cast drops the fraction: an age of 29.9 seconds counts as 29 and is still a hit, 30 is a
    // miss.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now_() - it->second.stored);
    if (age > FRESH_FOR) return nullptr;
    return it->second.list;  // a hit does not renew the stored instant
}

void ChapterListingCache::store(const std::string& key, const DirSignature& sig, const ChapterList& list) {
    std::lock_guard lock(chapter_cache_mu_);
    if (chapter_cache_unusable_) return;
    try {
        if (chapter_cache_.size() >= CAPACITY) {
            // Eviction goes by the time of storing, not of last use.
            auto oldest = std::min_element(chapter_cache_.begin(), chapter_cache_.end(),
                                           [](const auto& a, const auto& b) { return a.second.stored < b.second.stored; });
            chapter_cache_.erase(oldest);
        }
        chapter_cache_.insert_or_assign(key, Entry{now_(), sig, list});
    } catch (...) {
        // From here on lookup always misses and store does nothing, but callers still get their
        // lists.
        chapter_cache_unusable_ = true;
    }
}

std::shared_ptr<std::mutex> ChapterListingCache::build_lock(const std::string& key) {
    std::lock_guard lock(chapter_listing_mu_);
    if (!chapter_listing_unusable_) {
        try {
            auto& slot = chapter_listing_[key];
            if (!slot) slot = std::make_shared<std::mutex>();
            // Returns a copy of the pointer, which keeps the mutex alive for its holder after
            // drop_build_lock erases the slot.
            return slot;
        } catch (...) {
            chapter_listing_unusable_ = true;
        }
    }
    // Without the table, this call builds under a lock of its own.
    return std::make_shared<std::mutex>();
}

void ChapterListingCache::drop_build_lock(const std::string& key) {
    std::lock_guard lock(chapter_listing_mu_);
    if (!chapter_listing_unusable_) chapter_listing_.erase(key);
}

ChapterList ChapterListingCache::get(const std::filesystem::path& series) {
    // The signature is taken before the build: a folder that changes meanwhile is listed again next time.
    const DirSignature sig = dir_stat(series);
    const std::string key = path_key(series);
    if (auto hit = lookup(key, sig)) return hit;

    auto lock = build_lock(key);
    std::lock_guard building(*lock);  // waits while another thread builds this series
    // A thread that had to wait finds the list the other one has just stored; without this second
    // look it would build it again.
    if (auto hit = lookup(key, sig)) return hit;

    // Erases the slot even when the build throws. It is declared after the guard, so it runs
    // before the series lock is released.
    struct DropOnExit {
        ChapterListingCache* self;
        const std::string& key;
        ~DropOnExit() { self->drop_build_lock(key); }
    } drop{this, key};
    ChapterList list = std::make_shared<const std::vector<Chapter>>(build_(series));
    store(key, sig, list);
    return list;
}

ChapterList list_chapters_cached(const std::filesystem::path& series) { return ChapterListingCache::instance().get(series); }

}  // namespace kavrel::library
