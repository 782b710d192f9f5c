/*
 * Converts the history's records to and from JSON files. Reading goes from file text through a
 * strict parse to typed fields, and the first error travels up through TRY until read() or
 * read_corrections() turns it into an empty value. Writing builds the whole text in memory before
 * handing it to the atomic writer. Nothing here locks; callers keep reads and writes apart.
 */
#include "history/records.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/strict_json.h"

namespace kavrel::history {

namespace fs = std::filesystem;

namespace {

// An absent list is empty; anything but an array of well-typed items is an error.
Result<SavedPage> page_item(const Json& v) {
    // This list and the keys written by to_json() have to change together, or a saved field is not
    // read back.
    auto f = TRY(RecordFields::of(
        v, {"page", "source", "target", "engine", "terms", "texts", "out", "edited", "machine", "at"}));
    SavedPage p;
    p.page = TRY(f.u64_or("page", 0));
    p.source = TRY(f.text_or("source", "en"));
    p.target = TRY(f.text_or("target", ""));
    p.engine = TRY(f.text_or("engine", ""));
    p.terms = TRY(list_of(f, "terms", string_pair_item));
    p.texts = TRY(list_of(f, "texts", string_item));
    p.out = TRY(list_of(f, "out", string_item));
    p.edited = TRY(list_of(f, "edited", u64_item));
    p.machine = TRY(list_of(f, "machine", string_item));
    p.at = TRY(f.u64_or("at", 0));
    return p;
}

Result<Correction> correction_item(const Json& v) {
    auto f = TRY(RecordFields::of(v, {"original", "machine", "text", "at"}));
    Correction c;
    c.original = TRY(f.text_or("original", ""));
    c.machine = TRY(f.text_or("machine", ""));
    c.text = TRY(f.text_or("text", ""));
    c.at = TRY(f.u64_or("at", 0));
    return c;
}

// A missing file fails here like any other error, so callers need no separate existence check.
Result<Json> parse_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot open");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("cannot read");
    return parse_strict_json(text.str());
}

Result<ChapterFile> parse_chapter(const fs::path& file) {
    Json doc = TRY(parse_file(file));
    auto f = TRY(RecordFields::of(doc, {"series", "chapter", "pages"}));
    ChapterFile c;
    c.series = TRY(f.text_or("series", ""));
    c.chapter = TRY(f.text_or("chapter", ""));
    // One malformed page fails the whole list, and with it the file; there is no partial result.
    c.pages = TRY(list_of(f, "pages", page_item));
    return c;
}

Result<std::vector<Correction>> parse_corrections(const fs::path& file) {
    Json doc = TRY(parse_file(file));
    if (!doc.is_array()) return fail("expected an array");
    std::vector<Correction> out;
    // All or nothing as well: TRY leaves the function at the first bad item and the corrections
    // gathered so far are dropped.
    for (const Json& item : doc) out.push_back(TRY(correction_item(item)));
    return out;
}

}  // namespace

// The order of the assignments is the order of the keys in the file.
void to_json(Json& j, const SavedPage& p) {
    j = Json::object();
    j["page"] = p.page;
    j["source"] = p.source;
    j["target"] = p.target;
    j["engine"] = p.engine;
    j["terms"] = p.terms;
    j["texts"] = p.texts;
    j["out"] = p.out;
    j["edited"] = p.edited;
    j["machine"] = p.machine;
    j["at"] = p.at;
}

void to_json(Json& j, const ChapterFile& f) {
    j = Json::object();
    j["series"] = f.series;
    j["chapter"] = f.chapter;
    j["pages"] = f.pages;
}

void to_json(Json& j, const Correction& c) {
    j = Json::object();
    j["original"] = c.original;
    j["machine"] = c.machine;
    j["text"] = c.text;
    j["at"] = c.at;
}

// The error text is dropped here, so callers cannot tell a missing file from a malformed one.
ChapterFile read(const fs::path& file) {
    auto r = parse_chapter(file);
    return r ? std::move(*r) : ChapterFile{};
}

std::vector<Correction> read_corrections(const fs::path& file) {
    auto r = parse_corrections(file);
    return r ? std::move(*r) : std::vector<Correction>{};
}

Status write_json(const fs::path& file, const Json& value) {
    std::string text;
    // An exception from dump becomes a failed Status before any file is touched.
    try {
        text = value.dump();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    fs::path temp = file;
    // "ab.json" becomes "ab.json.tmp" in the same folder, whose extension is ".tmp", so the
    // listings do not take it for a chapter file.
    temp.replace_extension(".json.tmp");
    return write_file_atomic(file, temp, text);
}

}  // namespace kavrel::history
