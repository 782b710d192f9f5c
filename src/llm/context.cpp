#include "llm/context.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "lib/atomic_write.h"
#include "lib/fnv1a64.h"
#include "lib/set_once_folder.h"
#include "lib/strict_json.h"
#include "lib/text.h"

namespace kavrel::llm {

namespace fs = std::filesystem;

namespace {

SetOnceFolder& root() {
    static SetOnceFolder r;
    return r;
}

Result<Character> character_item(const Json& v) {
    auto f = TRY(RecordFields::of(v, {"name", "gender", "notes"}));
    return Character{TRY(f.text_or("name", "")), TRY(f.text_or("gender", "")), TRY(f.text_or("notes", ""))};
}

Result<PageMemory> memory_item(const Json& v) {
    auto f = TRY(RecordFields::of(v, {"chapter", "page", "lines"}));
    return PageMemory{TRY(f.u64_or("chapter", 0)), TRY(f.u64_or("page", 0)), TRY(list_of(f, "lines", string_pair_item))};
}

Result<Suggestion> suggestion_item(const Json& v) {
    auto f = TRY(RecordFields::of(v, {"from", "to", "note"}));
    return Suggestion{TRY(f.text_or("from", "")), TRY(f.text_or("to", "")), TRY(f.text_or("note", ""))};
}

std::string os_error(const std::error_code& ec) { return ec.message(); }

}  // namespace

void init(const fs::path& data_dir) { root().init(data_dir / "translate-context"); }

std::optional<fs::path> DIR() { return root().get(); }

std::mutex& FILES() {
    static std::mutex m;
    return m;
}

std::optional<fs::path> file_for(std::string_view series) {
    auto dir = DIR();
    if (!dir) return std::nullopt;
    return *dir / (fnv1a64_hex(series) + ".json");
}

Result<SeriesContext> parse_context(std::string_view text) {
    Json doc = TRY(parse_strict_json(text));
    if (!doc.is_object()) return fail("expected an object");
    auto f = TRY(RecordFields::of(doc, {"summary", "characters", "notes", "memory", "learned", "suggestions", "resolved"}));
    SeriesContext c;
    c.summary = TRY(f.text_or("summary", ""));
    c.characters = TRY(list_of(f, "characters", character_item));
    c.notes = TRY(f.text_or("notes", ""));
    c.memory = TRY(list_of(f, "memory", memory_item));
    c.learned = TRY(list_of(f, "learned", u64_item));
    c.suggestions = TRY(list_of(f, "suggestions", suggestion_item));
    c.resolved = TRY(list_of(f, "resolved", string_item));
    return c;
}

Result<std::vector<Character>> parse_characters(const Json& value) {
    if (!value.is_array()) return fail("expected an array");
    std::vector<Character> out;
    for (const Json& item : value) out.push_back(TRY(character_item(item)));
    return out;
}

Result<std::string> dump_context(const SeriesContext& c) {
    try {
        return Json(c).dump(2);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

SeriesContext read(std::string_view series) {
    auto file = file_for(series);
    if (!file) return {};
    std::ifstream in(*file, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    auto c = parse_context(text.str());
    return c ? std::move(*c) : SeriesContext{};
}

SeriesContext load(std::string_view series) {
    std::lock_guard lock(FILES());
    return read(series);
}

Status write(std::string_view series, const SeriesContext& c) {
    auto file = file_for(series);
    if (!file) return fail("no data folder");
    std::string text = TRY(dump_context(c));
    fs::path temp = *file;
    temp.replace_extension(".json.tmp");
    return write_file_atomic(*file, temp, text);
}

Status save_notes(std::string_view series, std::string summary, const std::vector<Character>& characters,
                  std::string notes) {
    std::lock_guard lock(FILES());
    SeriesContext c = read(series);
    c.summary = std::move(summary);
    c.notes = std::move(notes);
    c.characters.clear();
    for (const auto& ch : characters)
        if (!trim_unicode_ws(ch.name).empty()) c.characters.push_back(ch);
    return write(series, c);
}

Status clear(std::string_view series) {
    std::lock_guard lock(FILES());
    auto file = file_for(series);
    if (!file) return {};
    std::error_code ec;
    if (fs::symlink_status(*file, ec).type() == fs::file_type::not_found) return {};
    if (!fs::remove(*file, ec) && ec) return fail(os_error(ec));
    return {};
}

Status resolve_suggestion(std::string_view series, std::string_view from) {
    std::lock_guard lock(FILES());
    SeriesContext c = read(series);
    std::string key = unicode_lower(from);
    std::erase_if(c.suggestions, [&](const Suggestion& s) { return unicode_lower(s.from) == key; });
    if (std::find(c.resolved.begin(), c.resolved.end(), key) == c.resolved.end()) c.resolved.push_back(key);
    return write(series, c);
}

std::string one_line(std::string_view text) {
    std::string out;
    std::string_view rest = trim_unicode_ws(text);
    while (!rest.empty()) {
        // Walk one code point at a time; a code point is white space when trimming removes it.
        std::size_t i = 0, word_end = rest.size();
        while (i < rest.size()) {
            auto lead = static_cast<unsigned char>(rest[i]);
            std::size_t len = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 1;
            len = std::min(len, rest.size() - i);
            if (trim_unicode_ws(rest.substr(i, len)).empty()) {
                word_end = i;
                break;
            }
            i += len;
        }
        if (!out.empty()) out += ' ';
        out.append(rest.substr(0, word_end));
        rest = trim_unicode_ws(rest.substr(word_end));
    }
    return out;
}

std::string context_block(const SeriesContext& c, std::string_view name, const std::vector<std::string>& page_texts,
                          const std::vector<GlossaryTerm>& glossary) {
    std::string joined;
    for (std::size_t i = 0; i < page_texts.size(); ++i) {
        if (i) joined += '\n';
        joined += page_texts[i];
    }
    const std::string page = unicode_lower(joined);
    std::string out = fmt::format("Series: {}\n", name);
    if (auto s = trim_unicode_ws(c.summary); !s.empty()) out += fmt::format("\nStory so far:\n{}\n", s);
    if (!c.characters.empty()) {
        out += "\nCharacters:\n";
        for (const auto& ch : c.characters) {
            out += fmt::format("- {}", trim_unicode_ws(ch.name));
            if (!ch.gender.empty()) out += fmt::format(" ({})", ch.gender);
            if (auto n = trim_unicode_ws(ch.notes); !n.empty()) out += fmt::format(": {}", n);
            out += '\n';
        }
    }
    std::string terms;
    for (const auto& t : glossary) {
        std::string key = unicode_lower(trim_unicode_ws(t.from));
        if (key.empty() || page.find(key) == std::string::npos) continue;
        auto to = trim_unicode_ws(t.to);
        terms += fmt::format("- {} \u2192 {}\n", trim_unicode_ws(t.from), to.empty() ? trim_unicode_ws(t.from) : to);
    }
    if (!terms.empty()) out += "\nGlossary (always translate these exactly like this):\n" + terms;
    if (auto n = trim_unicode_ws(c.notes); !n.empty()) out += fmt::format("\nThe reader's instructions for this series:\n{}\n", n);
    return out;
}

}  // namespace kavrel::llm
