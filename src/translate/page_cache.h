#pragma once
// Finished page translations kept in memory, keyed by the page key (series path, "|", then the
// rest of the key). Bounded by entries: at the limit the whole map is dropped at once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translate/assemble.h"

namespace kavrel::translate {

inline constexpr std::size_t CACHE_LIMIT = 300;

// A copy of the cached bubbles, or none.
std::optional<std::vector<TranslatedBubble>> cache_lookup(std::string_view key);
// Replaces an entry under the same key; empties the cache first when it is full.
void cache_insert(std::string key, std::vector<TranslatedBubble> bubbles);
// Drops every entry of the series (keys beginning with `series` + "|").
void forget(std::string_view series);
void forget_all();

}  // namespace kavrel::translate
