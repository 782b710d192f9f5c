/*
 * Turns a page of a chapter into text boxes and serves repeats from memory. ocr_page_impl looks
 * its key up in the cache; on a miss it finds the page through the chapter listing, has read_page
 * decode and recognise it, and stores the boxes. The recogniser and the cache are process-wide,
 * each behind its own mutex. No lock is held during recognition, so two requests that miss on the
 * same key both do the work.
 */
#include "ocr/ocr.h"

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "lib/edit_epoch.h"
#include "library/listing_cache.h"
#include "reader/page_loc.h"

namespace kavrel::ocr {

thread_local std::string LANG = "en";

namespace {

struct RecognizerSlot {
    std::mutex lock;
    std::shared_ptr<const Recognizer> recognizer;
};
RecognizerSlot& recognizer_slot() {
    static RecognizerSlot slot;
    return slot;
}

// Copies the shared pointer under the lock, so the recogniser can run unlocked and stays alive if
// set_recognizer replaces it meanwhile.
std::shared_ptr<const Recognizer> current_recognizer() {
    auto& slot = recognizer_slot();
    std::lock_guard lock(slot.lock);
    return slot.recognizer;
}

struct Cache {
    std::mutex lock;
    std::optional<std::map<std::string, std::vector<Bubble>, std::less<>>> map;  // made on the first store
};
Cache& cache() {
    static Cache c;
    return c;
}

// Puts LANG back to rest on every way out.
struct LangScope {
    explicit LangScope(std::string_view lang) { LANG = std::string(lang); }
    ~LangScope() { LANG = "en"; }
};

}  // namespace

void set_recognizer(Recognizer recognizer) {
    auto& slot = recognizer_slot();
    std::lock_guard lock(slot.lock);
    slot.recognizer = recognizer ? std::make_shared<const Recognizer>(std::move(recognizer)) : nullptr;
}

// Page 3 of chapter 0 at epoch 1 gives "a.cbz|0|3|1|true|en". Entries of an older epoch are no
// longer found but stay until the map is cleared.
std::string cache_key(std::string_view path, std::uint64_t chapter, std::uint64_t page, std::uint64_t epoch, bool rtl,
                      std::string_view lang) {
    return fmt::format("{}|{}|{}|{}|{}|{}", path, chapter, page, epoch, rtl, lang);
}

std::optional<std::vector<Bubble>> cached(const std::string& key) {
    auto& c = cache();
    std::lock_guard lock(c.lock);
    if (!c.map) return std::nullopt;
    auto it = c.map->find(key);
    if (it == c.map->end()) return std::nullopt;
    return it->second;
}

void store(const std::string& key, const std::vector<Bubble>& bubbles) {
    auto& c = cache();
    std::lock_guard lock(c.lock);
    if (!c.map) c.map.emplace();
    // With 300 entries held, the next store leaves just the new one.
    if (c.map->size() >= CACHE_LIMIT) c.map->clear();
    (*c.map)[key] = bubbles;
}

Result<std::vector<Bubble>> read_page(std::span<const std::uint8_t> bytes, bool rtl, std::string_view lang) {
    LangScope scope(lang);
    auto page = image::Image::decode(bytes);
    if (!page) return fail(fmt::format("decode: {}", page.error()));
    auto rgb = page->to_srgb8();
    if (!rgb) return fail(fmt::format("decode: {}", rgb.error()));
    auto grey = page->to_grey8();
    if (!grey) return fail(fmt::format("decode: {}", grey.error()));
    // Fetched after decoding, so a broken image reports its decode error even when no recogniser
    // is installed.
    auto recognizer = current_recognizer();
    if (!recognizer) return fail(NO_RECOGNISER);
    // The input refers to locals of this function, so a recogniser must not keep it beyond the
    // call.
    return (*recognizer)(PageInput{bytes, *rgb, *grey, rtl});
}

Result<std::vector<Bubble>> ocr_page_impl(const std::string& path, std::uint64_t chapter_index,
                                          std::uint64_t page_index, bool rtl, const std::string& lang) {
    // The epoch is read before the page: if it moves on during recognition, the boxes are filed
    // under the old value.
    const std::string key =
        cache_key(path, chapter_index, page_index, page_edit::EDIT_EPOCH.load(std::memory_order_relaxed), rtl, lang);
    if (auto hit = cached(key)) return std::move(*hit);
    auto chapters = library::list_chapters_cached(path);
    if (!chapters || chapter_index >= chapters->size()) return fail("chapter not found");
    auto page = reader::chapter_page((*chapters)[chapter_index], std::size_t(page_index));
    if (!page) return fail("page not found");
    auto bubbles = TRY(read_page(page->bytes, rtl, lang));
    // Failures have already returned through TRY and are not cached; an empty list of boxes is.
    store(key, bubbles);
    return bubbles;
}

}  // namespace kavrel::ocr
