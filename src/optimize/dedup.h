#pragma once
// The duplicate finder: exact (SHA-256) and similar (difference hash) pages across a series'
// chapters, the deletion of the picked copies and the full-size preview of one page. Deletion and
// preview act only on pages that the latest finished scan of a series reported.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "reader/page_loc.h"

namespace kavrel::optimize {

// ---- records ----

struct DuplicatePage {
    std::uint64_t chapter_index = 0;
    std::string chapter_label;
    std::string chapter_path;
    std::string entry;
    std::string name;
    std::string thumb;
    bool in_archive = false;
    bool deletable = false;
};
KAVREL_JSON_RECORD(DuplicatePage, chapter_index, chapter_label, chapter_path, entry, name, thumb, in_archive, deletable)

struct DuplicateGroup {
    std::uint64_t id = 0;
    std::string kind;  // "exact" or "similar"
    std::uint64_t chapters = 0;
    std::vector<DuplicatePage> pages;
};
KAVREL_JSON_RECORD(DuplicateGroup, id, kind, chapters, pages)

struct DuplicateReport {
    std::vector<DuplicateGroup> groups;
    std::uint64_t scanned_pages = 0;
    std::uint64_t chapters = 0;
    bool cancelled = false;
};
KAVREL_JSON_RECORD(DuplicateReport, groups, scanned_pages, chapters, cancelled)

struct DedupProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string label;
};
KAVREL_JSON_RECORD(DedupProgress, done, total, label)

// One picked page: an object {chapterPath, entry, inArchive} or an array of the three.
struct PageSel {
    std::string chapter_path;
    std::string entry;
    bool in_archive = false;
};
void from_json(const Json& j, PageSel& sel);

struct DeleteDuplicatesResult {
    std::uint64_t deleted = 0;
    std::uint64_t repacked_archives = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> warnings;
};
KAVREL_JSON_RECORD(DeleteDuplicatesResult, deleted, repacked_archives, skipped, warnings)

// ---- the hash cache (dedup_cache.cpp) ----

using Sha256 = std::array<std::uint8_t, 32>;

struct DedupCacheVal {
    std::optional<std::uint64_t> dhash;
    Sha256 sha{};
};

// Above this many entries the cache is emptied at the next insert.
inline constexpr std::size_t DEDUP_CACHE_LIMIT = 400000;

// A copy of the cached value, or none.
std::optional<DedupCacheVal> dedup_cache_get(const reader::PageSignature& key);
// Stores a fresh digest (no hash yet), replacing any value under the key; a cache holding more
// than the limit is emptied first.
void dedup_cache_insert(const reader::PageSignature& key, const Sha256& sha);
// Completes an existing entry with its difference hash; an absent key is not added.
void dedup_cache_set_dhash(const reader::PageSignature& key, std::uint64_t dhash);
// For tests and benchmarks: the number of entries, dropping every entry, and another limit.
std::size_t dedup_cache_size();
void dedup_cache_clear();
void dedup_cache_set_limit(std::size_t limit);

// ---- page hashes and records (dedup_hash.cpp) ----

Sha256 sha256_of(std::span<const std::uint8_t> bytes);
// Bit 8·r + c is set when pixel (r, c) of the 9 × 8 grey picture is darker than pixel (r, c + 1).
std::uint64_t dhash_bits(std::span<const std::uint8_t> grey9x8);
// Decoded, grey, exactly 9 × 8 by the triangle filter, then dhash_bits.
Result<std::uint64_t> page_dhash(std::span<const std::uint8_t> bytes);
// "data:image/webp;base64,…" of the page fitted within 160 × 160, or "" when it can't be decoded.
std::string thumbnail_data_url(std::span<const std::uint8_t> bytes);
// The last component of an entry ("/" separated), "page" when there is none.
std::string entry_display_name(std::string_view entry);

// ---- the scan (dedup_scan.cpp) ----

using DedupProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& label)>;

// The scan itself; runs inside the caller's pool.
Result<DuplicateReport> scan_series_duplicates_impl(const DedupProgressFn& progress, const std::string& path, bool exact,
                                                    bool similar, std::uint32_t threshold);
// The scan in a pool of its own (logical processors minus one; 1 ≤ threads below that lowers
// it); a finished scan's deletable pages become the series' deletable pages.
Result<DuplicateReport> scan_series_duplicates(const DedupProgressFn& progress, const std::string& path, bool exact,
                                               bool similar, std::uint32_t threshold, std::optional<std::uint64_t> threads,
                                               unsigned cpus);

// ---- pages the last scans reported (dedup_store.cpp) ----

// Replaces the series' pages with those of the report (a bounded number of series).
void remember_scan(const std::string& series, const DuplicateReport& report);
// A deletable page of the last scans.
bool is_scanned_page(const PageSel& sel);
// Any page of the last scans, read-only ones (7z, RAR) included: what the preview may show.
bool is_shown_page(const PageSel& sel);
void forget_pages(std::span<const PageSel> sels);
void forget_all_scans();  // for tests
// The reason a selection outside the last scans is refused.
inline constexpr const char* NOT_SCANNED = "not a page of the last duplicate scan";

// ---- deletion and preview (dedup_delete.cpp) ----

DeleteDuplicatesResult delete_duplicate_pages_impl(const std::vector<PageSel>& selections);
Result<std::string> dedup_page_image_impl(const std::string& chapter_path, const std::string& entry, bool in_archive);

void register_dedup_commands(CommandTable& table);

}  // namespace kavrel::optimize
