// Writing the history: saving a translated page, editing one bubble, recording corrections.
#include <algorithm>
#include <chrono>
#include <tuple>

#include "history/history.h"
#include "lib/text.h"

namespace kavrel::history {

namespace fs = std::filesystem;

namespace {

// These four fields identify a saved page. Terms are not among them, so translating again with
// another glossary replaces the earlier page.
bool same_key(const SavedPage& a, std::uint64_t page, std::string_view source, std::string_view target,
              std::string_view engine) {
    return a.page == page && a.source == source && a.target == target && a.engine == engine;
}

bool same_key(const SavedPage& a, const SavedPage& b) { return same_key(a, b.page, b.source, b.target, b.engine); }

std::uint64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
    return s.count() > 0 ? std::uint64_t(s.count()) : 0;
}

// The first edit of a page freezes the engine's output, so a later restore has it to go back to.
void freeze_machine(SavedPage& p) {
    // Equal sizes mean the copy was already made; copying again would take the reader's edits for
    // engine output.
    if (p.machine.size() != p.out.size()) p.machine = p.out;
}

// The reader's edits of the old version follow their bubble's text to its new position.
void carry_edits(const SavedPage& old, SavedPage& fresh) {
    // If the old page had "B" edited at index 1 and the new one has "B" at index 0, the edited
    // text moves to out[0] and edited becomes {0}. An edit whose text is gone is dropped. When
    // texts repeat, find() yields the first match, so a second edit for that position is skipped.
    for (std::uint64_t i : old.edited) {
        if (i >= old.texts.size() || i >= old.out.size()) continue;
        auto it = std::find(fresh.texts.begin(), fresh.texts.end(), old.texts[i]);
        if (it == fresh.texts.end()) continue;
        std::uint64_t j = std::uint64_t(it - fresh.texts.begin());
        if (j >= fresh.out.size()) continue;
        if (std::find(fresh.edited.begin(), fresh.edited.end(), j) != fresh.edited.end()) continue;
        // Has to come before out[j] is overwritten, since it copies the engine's output.
        freeze_machine(fresh);
        fresh.out[j] = old.out[i];
        fresh.edited.push_back(j);
    }
    std::sort(fresh.edited.begin(), fresh.edited.end());
}

}  // namespace

void store(std::string_view series, std::string_view chapter, SavedPage page) {
    auto dir = series_dir(series);
    auto file = chapter_file(series, chapter);
    if (!dir || !file) return;
    std::lock_guard lock(FILES());
    std::error_code ec;
    // An error is not checked here, as store() reports nothing in any case.
    fs::create_directories(*dir, ec);
    ChapterFile f = read(*file);
    // Set on each save because a new or unreadable file reads with both names empty, and list()
    // takes the series from here.
    f.series = std::string(series);
    f.chapter = std::string(chapter);
    auto old = std::find_if(f.pages.begin(), f.pages.end(), [&](const SavedPage& p) { return same_key(p, page); });
    // Must run before the erase below, which invalidates old and removes the edits it points to.
    if (old != f.pages.end() && !old->edited.empty()) carry_edits(*old, page);
    std::erase_if(f.pages, [&](const SavedPage& p) { return same_key(p, page); });
    f.pages.push_back(std::move(page));
    std::stable_sort(f.pages.begin(), f.pages.end(), [](const SavedPage& a, const SavedPage& b) {
        return std::tie(a.page, a.source, a.target, a.engine) < std::tie(b.page, b.source, b.target, b.engine);
    });
    (void)write_json(*file, Json(f));
}

// Takes no lock: edit() already holds FILES(), and locking a std::mutex twice on one thread is
// undefined.
void note_correction(std::string_view series, const std::optional<Correction>& correction, std::string_view original) {
    auto dir = series_dir(series);
    if (!dir) return;
    fs::path file = *dir / "corrections.json";
    std::vector<Correction> list = read_corrections(file);
    // At most one correction is kept per original text. A changed one goes to the end, so the list
    // runs from oldest to newest and the trim below drops from the front: at 301 entries the first
    // is removed.
    std::erase_if(list, [&](const Correction& c) { return c.original == original; });
    if (correction) list.push_back(*correction);
    if (list.size() > MAX_CORRECTIONS) list.erase(list.begin(), list.end() - MAX_CORRECTIONS);
    // The series folder exists once a page of it was stored; an edit never creates one.
    (void)write_json(file, Json(list));
}

Result<SavedPage> edit(std::string_view series, std::string_view chapter, std::uint64_t page,
                       std::string_view source, std::string_view target, std::string_view engine,
                       std::uint64_t index, const std::optional<std::string>& text) {
    auto file = chapter_file(series, chapter);
    if (!file) return fail("no data folder");
    std::lock_guard lock(FILES());
    ChapterFile f = read(*file);
    auto p = std::find_if(f.pages.begin(), f.pages.end(),
                          [&](const SavedPage& s) { return same_key(s, page, source, target, engine); });
    if (p == f.pages.end()) return fail("that page isn't saved any more");
    // A file not written by us may hold fewer texts than translations; the index names both.
    if (index >= p->out.size() || index >= p->texts.size()) return fail("no such bubble");
    freeze_machine(*p);
    const std::string original = p->texts[index];
    const std::string machine = p->machine[index];
    // Absent and blank text both end up empty here and lead to the restore branch.
    std::string trimmed = text ? std::string(trim_unicode_ws(*text)) : std::string();
    if (!trimmed.empty() && trimmed != machine) {
        p->out[index] = trimmed;
        if (std::find(p->edited.begin(), p->edited.end(), index) == p->edited.end()) p->edited.push_back(index);
        std::sort(p->edited.begin(), p->edited.end());
        note_correction(series, Correction{original, machine, trimmed, now_seconds()}, original);
    } else {
        p->out[index] = machine;
        // The bubble stops counting as edited, so a later store() will not carry it over.
        std::erase(p->edited, index);
        // Corrections are keyed by text for the whole series, so this also withdraws one recorded
        // from another page with the same original.
        note_correction(series, std::nullopt, original);
    }
    // The result depends on this write alone; a failure to save the correction is not reported.
    TRY(write_json(*file, Json(f)));
    return *p;
}

}  // namespace kavrel::history
