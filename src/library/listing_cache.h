#pragma once
// The chapter list of a series, served from a small process-wide cache checked against the
// series folder's directory signature. One series is listed by one thread at a time; different
// series are listed in parallel.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/chapter.h"

namespace kavrel::library {

// (newest modification second of the folder's direct entries, number of those entries); hidden
// names, "desktop.ini" and "thumbs.db" are not counted.
struct DirSignature {
    std::uint64_t newest_mtime = 0;
    std::size_t entry_count = 0;
    bool operator==(const DirSignature&) const = default;
};
DirSignature dir_stat(const std::filesystem::path& folder);

// Shared and never modified: every caller holds the same list.
using ChapterList = std::shared_ptr<const std::vector<Chapter>>;

// The series' chapters as `list_chapters_impl` with organized volumes gives them.
ChapterList list_chapters_cached(const std::filesystem::path& series);

class ChapterListingCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Builder = std::function<std::vector<Chapter>(const std::filesystem::path&)>;

    static constexpr std::size_t CAPACITY = 32;
    static constexpr std::chrono::seconds FRESH_FOR{29};  // whole seconds since stored

    // The defaults are the steady clock and `list_chapters_impl(series, true)`.
    explicit ChapterListingCache(Clock now = {}, Builder build = {});

    ChapterList get(const std::filesystem::path& series);
    std::size_t size() const;

    // The one cache behind `list_chapters_cached`.
    static ChapterListingCache& instance();

private:
    struct Entry {
        std::chrono::steady_clock::time_point stored;
        DirSignature sig;
        ChapterList list;
    };
    ChapterList lookup(const std::string& key, const DirSignature& sig);
    void store(const std::string& key, const DirSignature& sig, const ChapterList& list);
    std::shared_ptr<std::mutex> build_lock(const std::string& key);
    void drop_build_lock(const std::string& key);

    Clock now_;
    Builder build_;
    mutable std::mutex chapter_cache_mu_;
    bool chapter_cache_unusable_ = false;  // a failure escaped while the lock was held
    std::unordered_map<std::string, Entry> chapter_cache_;
    std::mutex chapter_listing_mu_;
    bool chapter_listing_unusable_ = false;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> chapter_listing_;
};

}  // namespace kavrel::library
