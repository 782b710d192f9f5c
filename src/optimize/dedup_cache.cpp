// DEDUP_HASH_CACHE: page digests and difference hashes by change signature, for the life of the
// process. The lock is held for one lookup, insert or update only, never while a page is read.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "optimize/dedup.h"

namespace kavrel::optimize {

namespace {

// Hashes the path, entry, both 64-bit halves of the time and the size. A field mixed in here must
// also count in the key's equality, or equal keys could hash apart and lookups would miss.
struct SignatureHash {
    std::size_t operator()(const reader::PageSignature& s) const {
        std::size_t h = std::hash<std::string>{}(s.path);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(s.entry));
        mix(std::hash<std::uint64_t>{}(std::uint64_t(s.mtime_ns)));
        mix(std::hash<std::uint64_t>{}(std::uint64_t(s.mtime_ns >> 64)));
        mix(std::hash<std::uint64_t>{}(s.size));
        return h;
    }
};

using Map = std::unordered_map<reader::PageSignature, DedupCacheVal, SignatureHash>;

struct Cache {
    std::mutex mutex;
    std::unique_ptr<Map> map;  // absent until the first insert
    std::size_t limit = DEDUP_CACHE_LIMIT;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

std::optional<DedupCacheVal> dedup_cache_get(const reader::PageSignature& key) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.map) return std::nullopt;
    auto it = c.map->find(key);
    if (it == c.map->end()) return std::nullopt;
    return it->second;
}

// The size is tested before the insert, so the map can reach limit + 1 entries: with a limit of 2,
// the third new key is still added, and the next insert empties the map and leaves one. Replacing
// a value also drops its difference hash, which belonged to the old digest.
void dedup_cache_insert(const reader::PageSignature& key, const Sha256& sha) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.map) c.map = std::make_unique<Map>();
    else if (c.map->size() > c.limit) c.map->clear();
    c.map->insert_or_assign(key, DedupCacheVal{std::nullopt, sha});
}

// The entry can be gone by now, because another thread's insert may have emptied the map since the
// digest was stored; the hash is then dropped.
void dedup_cache_set_dhash(const reader::PageSignature& key, std::uint64_t dhash) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.map) return;
    if (auto it = c.map->find(key); it != c.map->end()) it->second.dhash = dhash;
}

std::size_t dedup_cache_size() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return c.map ? c.map->size() : 0;
}

void dedup_cache_clear() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    // Frees the map itself but keeps the limit, so one set earlier still applies.
    c.map.reset();
}

void dedup_cache_set_limit(std::size_t limit) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.limit = limit;
}

}  // namespace kavrel::optimize
