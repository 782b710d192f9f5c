/*
 * Turns a page request into translated, lettered bubbles. The request and the edit epoch form a
 * key, and a Turn holds that key while the page is worked on. Unless forced, the finished page
 * comes from the memory cache, or its texts from the history; otherwise the recognised texts go to
 * the chat model or the offline translator. Lettering is then measured from the page pixels, and
 * the assembled bubbles enter the cache before the Turn ends. The cache must be asked after the
 * Turn is taken, so that a request that waited finds what the one before it made.
 */
#include "translate/page.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "history/history.h"
#include "image/image.h"
#include "lib/edit_epoch.h"
#include "library/listing_cache.h"
#include "library/path_key.h"
#include "lib/text.h"
#include "llm/page_translator.h"
#include "ocr/ocr.h"
#include "reader/page_loc.h"
#include "translate/lettering.h"
#include "translate/page_cache.h"
#include "translate/runs.h"

namespace kavrel::translate {

namespace {

// `b` must lie between 1 and 63, because a shift by 64 is undefined for a 64-bit value.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Mixes the four state words in place. Each line reads values the lines above have just changed,
// so reordering them changes every hash and with it every page key.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() > 0 ? std::uint64_t(s.count()) : 0;
}

// The chapter's path relative to the series (the whole path when it lies elsewhere), as UTF-8
// with forward slashes, then "#{inner}" for a folder inside an archive.
std::string chapter_key(const std::string& series, const library::Chapter& chapter) {
    std::string rel = chapter.path.string();
    if (library::path_starts_with(chapter.path, series)) {
        std::string key = library::path_key(chapter.path), prefix = library::path_key(series);
        // Both strings are path keys, so the prefix length is measured in the same form as the
        // text it cuts. With keys "/m/s" and "/m/s/01.zip" this leaves "/01.zip", and the loop
        // below strips the slash.
        rel = key.substr(std::min(prefix.size(), key.size()));
        while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    }
    rel = utf8_lossy(rel);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (chapter.inner) return fmt::format("{}#{}", rel, *chapter.inner);
    return rel;
}

// A saved page with the same texts and terms, from the history.
std::optional<std::vector<std::string>> saved_translation(const std::string& series, const std::string& chapter,
                                                          const PageRequest& r, std::string_view kind,
                                                          const std::vector<std::string>& texts,
                                                          const std::vector<history::TermPair>& terms) {
    auto file = history::chapter_file(series, chapter);
    if (!file) return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::exists(*file, ec)) return std::nullopt;
    // Held until the return, so the file is not read while another holder of this lock is writing
    // it.
    std::lock_guard lock(history::FILES());
    history::ChapterFile f = history::read(*file);
    for (const auto& p : f.pages) {
        // Newly recognised text or a changed term on this page makes the entry miss. The size test
        // guarantees one output per text, which the assembly relies on.
        if (p.page == r.page_index && p.source == r.source && p.target == r.target && p.engine == kind &&
            p.texts == texts && p.terms == terms && p.out.size() == texts.size())
            return p.out;
    }
    return std::nullopt;
}

// The chat model is asked first, even for an empty page. Without it an empty page succeeds with an
// empty list, also where no translator is available.
Result<std::vector<std::string>> translate_texts(const PageRequest& r, const std::vector<std::string>& texts) {
    if (r.llm)
        return llm::translate_page(*r.llm, r.path, r.chapter_index, r.page_index, texts, r.source_name, r.target_name,
                                   r.glossary);
    if (texts.empty()) return std::vector<std::string>{};
    if (r.offline) return translate_runs(texts, r.source, r.glossary, translate_with(r.source, r.target));
    return fail(UNAVAILABLE);
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                  v3 = 0x7465646279746573ULL;  // the constants xored with a zero key
    const std::size_t n = bytes.size();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // Builds a little-endian word byte by byte, so the hash depends neither on the machine's byte
    // order nor on alignment.
    auto word_at = [&](std::size_t i, std::size_t len) {
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < len; ++k) m |= std::uint64_t(p[i + k]) << (8 * k);
        return m;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t m = word_at(i, 8);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The tail has at most 7 bytes, so the length's low byte fits above it. An 11-byte input gives
    // one full word, then a word with bytes 8 to 10 at the bottom and 11 at the top.
    std::uint64_t last = (std::uint64_t(n) << 56) | word_at(i, n - i);
    v3 ^= last;
    sip_round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string glossary_hash(const std::vector<GlossaryTerm>& glossary) {
    std::string bytes;
    std::uint64_t count = glossary.size();
    // The byte 0xFF does not occur in valid UTF-8, so as a separator it keeps the pair "ab", "c"
    // apart from "a", "bc". Term order counts too.
    for (int k = 0; k < 8; ++k) bytes += char((count >> (8 * k)) & 0xff);
    for (const auto& t : glossary) {
        bytes += t.from;
        bytes += '\xff';
        bytes += t.to;
        bytes += '\xff';
    }
    return fmt::format("{:x}", siphash13(bytes));
}

std::string engine_label(const std::optional<llm::Engine>& llm, bool offline) {
    if (llm) return fmt::format("{}@{}", llm->model, llm->url);
    return offline ? "offline" : "";
}

std::string engine_kind(const std::optional<llm::Engine>& llm, bool offline) {
    if (llm) return "llm";
    return offline ? "offline" : "apple";
}

// The path and its "|" must come first, because the cache forgets a series by that prefix. A new
// epoch gives a new key, so pages cached under the old one are no longer found.
std::string page_key(std::string_view path, std::uint64_t chapter, std::uint64_t page, std::uint64_t epoch, bool rtl,
                     std::string_view source, std::string_view target, const std::vector<GlossaryTerm>& glossary,
                     const std::optional<llm::Engine>& llm, bool offline) {
    return fmt::format("{}|{}|{}|{}|{}|{}>{}|{}|{}", path, chapter, page, epoch, rtl, source, target,
                       glossary_hash(glossary), engine_label(llm, offline));
}

InFlight& IN_FLIGHT() {
    static InFlight f;
    return f;
}

std::condition_variable& IN_FLIGHT_DONE() {
    static std::condition_variable done;
    return done;
}

Turn::Turn(std::string key) : key_(std::move(key)) {
    auto& f = IN_FLIGHT();
    std::unique_lock lock(f.lock);
    // The wait gives up the lock while asleep and tests the set again after each wake, since the
    // signal may concern another key. Taking a key twice on one thread would wait forever.
    IN_FLIGHT_DONE().wait(lock, [&] { return !f.keys.contains(key_); });
    f.keys.insert(key_);
}

Turn::~Turn() {
    auto& f = IN_FLIGHT();
    std::lock_guard lock(f.lock);
    f.keys.erase(key_);
    // Wakes all waiters, because a single one might be waiting for a different key and the right
    // one would sleep on.
    IN_FLIGHT_DONE().notify_all();
}

Result<std::vector<TranslatedBubble>> translate_page_impl(const PageRequest& r) {
    // Read once, before the slow work. If the epoch moves meanwhile, the result is filed under the
    // old key.
    const std::uint64_t epoch = page_edit::EDIT_EPOCH.load(std::memory_order_relaxed);
    const std::string key = page_key(r.path, r.chapter_index, r.page_index, epoch, r.rtl, r.source, r.target,
                                     r.glossary, r.llm, r.offline);
    Turn turn(key);
    if (!r.force)
        if (auto hit = cache_lookup(key)) return std::move(*hit);

    const auto bubbles = TRY(ocr::ocr_page_impl(r.path, r.chapter_index, r.page_index, r.rtl, r.source));
    std::vector<std::string> texts;
    for (const auto& b : bubbles) texts.push_back(b.text);

    const auto chapters = library::list_chapters_cached(r.path);
    // Points into the list held by `chapters`, which must stay in scope. With no chapter the page
    // is still translated, but without history or lettering.
    const library::Chapter* chapter =
        chapters && r.chapter_index < chapters->size() ? &(*chapters)[r.chapter_index] : nullptr;
    std::optional<std::string> ckey;
    if (chapter) ckey = chapter_key(r.path, *chapter);
    const std::string kind = engine_kind(r.llm, r.offline);
    const auto terms = history::terms_on_page(texts, r.glossary);

    std::optional<std::vector<std::string>> translations;
    if (!r.force && ckey) translations = saved_translation(r.path, *ckey, r, kind, texts, terms);
    if (!translations) {
        // A failure returns here, before anything is saved or cached, and the Turn's destructor
        // still frees the key for the next request.
        translations = TRY(translate_texts(r, texts));
        if (ckey) {
            history::SavedPage saved;
            saved.page = r.page_index;
            saved.source = r.source;
            saved.target = r.target;
            saved.engine = kind;
            saved.terms = terms;
            saved.texts = texts;
            saved.out = *translations;
            saved.at = now_seconds();
            history::store(r.path, *ckey, std::move(saved));
        }
    }

    // Stays empty when the page can't be fetched, decoded or converted; the translation is then
    // returned without measured lettering.
    std::optional<PagePixels> pixels;
    if (chapter)
        if (auto page = reader::chapter_page(*chapter, std::size_t(r.page_index)))
            if (auto decoded = image::Image::decode(page->bytes))
                if (auto px = page_pixels(*decoded)) pixels = std::move(*px);

    std::vector<std::optional<Lettering>> letterings;
    for (const auto& b : bubbles) {
        if (!pixels) {
            // An empty entry keeps this list parallel to `bubbles`.
            letterings.emplace_back();
            continue;
        }
        const PageBox box{b.x, b.y, b.w, b.h};
        letterings.push_back(lettering(pixels->rgb, pixels->grey, box, dark_background(pixels->grey, box), b.line_h));
    }
    auto result = assemble_bubbles(bubbles, *translations, letterings, pixels ? &pixels->grey : nullptr,
                                   page_boxes(bubbles), stroke_reference(letterings));
    cache_insert(key, result);
    return result;
}

}  // namespace kavrel::translate
