#include "translate/page_cache.h"

#include <map>
#include <mutex>

namespace kavrel::translate {

namespace {

struct PageCache {
    std::mutex mutex;
    // Absent until the first insert and again after forget_all.
    std::optional<std::map<std::string, std::vector<TranslatedBubble>, std::less<>>> pages;
};

PageCache& CACHE() {
    static PageCache c;
    return c;
}

}  // namespace

std::optional<std::vector<TranslatedBubble>> cache_lookup(std::string_view key) {
    auto& c = CACHE();
    std::lock_guard lock(c.mutex);
    if (!c.pages) return std::nullopt;
    auto it = c.pages->find(key);
    if (it == c.pages->end()) return std::nullopt;
    return it->second;
}

void cache_insert(std::string key, std::vector<TranslatedBubble> bubbles) {
    auto& c = CACHE();
    std::lock_guard lock(c.mutex);
    if (!c.pages) c.pages.emplace();
    if (c.pages->size() >= CACHE_LIMIT) c.pages->clear();
    c.pages->insert_or_assign(std::move(key), std::move(bubbles));
}

void forget(std::string_view series) {
    std::string prefix = std::string(series) + "|";
    auto& c = CACHE();
    std::lock_guard lock(c.mutex);
    if (!c.pages) return;
    // Keys are ordered by bytes, so the series' keys sit together from the prefix on.
    auto it = c.pages->lower_bound(prefix);
    while (it != c.pages->end() && it->first.compare(0, prefix.size(), prefix) == 0) it = c.pages->erase(it);
}

void forget_all() {
    auto& c = CACHE();
    std::lock_guard lock(c.mutex);
    c.pages.reset();
}

}  // namespace kavrel::translate
