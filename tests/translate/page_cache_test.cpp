// The page-translation cache: whole-map drop at 300 entries, replacement, series prefixes.
#include <gtest/gtest.h>

#include "translate/page_cache.h"

namespace kavrel::translate {
namespace {

// Fills the shared translation cache with one-bubble pages and reads them back as text, where
// (miss) stands for an absent key. The one test is a single sequence in which later checks rely on
// entries left by earlier steps, so forget_all clears the cache before and after it. Keys are
// plain strings with the series path before the first bar, and forget drops entries by that part.
std::vector<TranslatedBubble> bubbles(std::string text) {
    TranslatedBubble b;
    b.text = std::move(text);
    return {b};
}

std::string text_of(std::string_view key) {
    auto hit = cache_lookup(key);
    return hit ? hit->at(0).text : "(miss)";
}

TEST(PageCache, BoundReplaceForget) {
    forget_all();
    EXPECT_EQ(text_of("/a|0"), "(miss)");
    // Keys 0 to 299 bring the cache to exactly 300 entries without a drop.
    for (int i = 0; i < 300; ++i) cache_insert("/s|" + std::to_string(i), bubbles("p" + std::to_string(i)));
    EXPECT_EQ(text_of("/s|299"), "p299");
    cache_insert("/s|300", bubbles("p300"));
    EXPECT_EQ(text_of("/s|0"), "(miss)") << "the 301st insert empties the cache first";
    EXPECT_EQ(text_of("/s|299"), "(miss)");
    EXPECT_EQ(text_of("/s|300"), "p300");

    cache_insert("/s|300", bubbles("again"));
    EXPECT_EQ(text_of("/s|300"), "again");

    // A copy: changing what the look-up answered leaves the cache alone.
    auto copy = cache_lookup("/s|300");
    copy->at(0).text = "changed";
    EXPECT_EQ(text_of("/s|300"), "again");

    for (const char* key : {"/a|1|x", "/a|2", "/ab|1", "/a", "/a/b|1", "|a"}) cache_insert(key, bubbles(key));
    forget("/a");
    for (const char* gone : {"/a|1|x", "/a|2"}) EXPECT_EQ(text_of(gone), "(miss)") << gone;
    for (const char* kept : {"/ab|1", "/a", "/a/b|1", "|a", "/s|300"}) EXPECT_EQ(text_of(kept), kept == std::string("/s|300") ? "again" : kept) << kept;
    // An empty path works as a prefix too: with the bar added it matches "|a".
    forget("");
    EXPECT_EQ(text_of("|a"), "(miss)");

    forget_all();
    EXPECT_EQ(text_of("/ab|1"), "(miss)");
    forget("/ab");  // on an absent map
    cache_insert("/n|1", bubbles("n"));
    EXPECT_EQ(text_of("/n|1"), "n");
    forget_all();
}

}  // namespace
}  // namespace kavrel::translate
