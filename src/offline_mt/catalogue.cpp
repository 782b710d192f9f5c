/*
 * Fetches the list of translation models, keeps it in memory and selects the files a translation
 * needs. fetch_records takes the list from the shared slot, else downloads it and saves a copy,
 * else reads the saved copy; text from either source goes through parse_records. legs splits a
 * language pair into steps, and leg_files uses pick to choose the files for one step.
 */
#include "offline_mt/catalogue.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "http/client.h"
#include "http/reason_phrase.h"
#include "http/service_addresses.h"
#include "library/names.h"
#include "lib/atomic_write.h"
#include "lib/strict_json.h"
#include "offline_mt/body_text.h"
#include "offline_mt/folder.h"
#include "offline_mt/http.h"

namespace kavrel::offline_mt {

namespace {

constexpr const char* RECORDS_PATH = "/v1/buckets/main/collections/translations-models-v2/records";

struct Slot {
    // Guards the pointer only; the list behind it is const, so holders read it without the lock
    // and keep it alive.
    std::mutex mutex;
    Records records;
};
Slot& records_slot() {
    static Slot s;
    return s;
}

bool plain_file_name(const std::string& name) {
    // Shuts out names that would lead to another folder, and embedded zero bytes, at which C file
    // calls stop reading.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

Result<Attachment> read_attachment(const Json& v) {
    auto f = TRY(RecordFields::of(v, {"location", "size"}));
    Attachment a;
    a.location = TRY(f.text("location"));
    a.size = TRY(f.u64_or("size", 0));
    return a;
}

Result<Record> read_record(const Json& v) {
    auto f = TRY(RecordFields::of(
        v, {"name", "fileType", "sourceLanguage", "targetLanguage", "version", "decompressedHash", "attachment"}));
    Record r;
    r.name = TRY(f.text("name"));
    r.file_type = TRY(f.text("fileType"));
    r.source_language = TRY(f.text("sourceLanguage"));
    r.target_language = TRY(f.text("targetLanguage"));
    r.version = TRY(f.text_or("version", ""));
    r.decompressed_hash = TRY(f.nullable_text("decompressedHash"));
    const Json* attachment = TRY(f.required("attachment"));
    // Arrays pass as well as objects; whether the value can be read is left to RecordFields.
    if (!attachment->is_object() && !attachment->is_array()) return fail("attachment is not a record");
    r.attachment = TRY(read_attachment(*attachment));
    if (!plain_file_name(r.name)) return fail("name is not a plain file name");
    // Codes become folder names.
    if (!valid_code(r.source_language) || !valid_code(r.target_language)) return fail("bad language code");
    return r;
}

// The list is complete before the pointer is swapped, so readers never see half of one. Whoever
// holds the previous list keeps it.
Records store(std::vector<Record> list) {
    auto shared = std::make_shared<const std::vector<Record>>(std::move(list));
    auto& s = records_slot();
    std::lock_guard lock(s.mutex);
    s.records = shared;
    return shared;
}

// The network half of a fetch: the body text, or the fetch error.
Result<std::string> download_catalogue() {
    auto client = TRY(http());
    http::Request request;
    request.url = http::service_address(http::OFFLINE_MT_CATALOGUE) + RECORDS_PATH;
    auto response = TRY(client.send(request));
    // Without this check an error page would be parsed as a catalogue.
    if (response.status < 200 || response.status > 299)
        return fail(fmt::format("Mozilla's model list didn't answer ({}).", http::status_text(response.status)));
    if (response.body_error) return fail(*response.body_error);
    auto type = response.header("content-type");
    return decode_body(response.body, type ? *type : std::string_view());
}

}  // namespace

Result<std::vector<Record>> parse_records(std::string_view text) {
    Json body = TRY(parse_strict_json(text));
    if (!body.is_object()) return fail(fmt::format("invalid type: {}, expected an object", body.type_name()));
    auto data = body.find("data");
    if (data == body.end()) return fail("missing field `data`");
    if (!data->is_array()) return fail(fmt::format("field `data`: invalid type: {}, expected an array", data->type_name()));
    // An empty data array gives an empty list, not a failure.
    std::vector<Record> out;
    for (const Json& element : *data)
        if (auto r = read_record(element)) out.push_back(std::move(*r));
    return out;
}

// Brings a tag to the form that pick compares with the records. Chinese regions become scripts,
// and other tags starting with "zh-" stay as they are. The rest are cut at the first hyphen or
// underscore and lower-cased: pt-BR gives pt. The Chinese checks are case-sensitive and expect a
// hyphen, so zh_TW gives plain zh.
std::string code(std::string_view tag) {
    if (tag == "zh-CN" || tag == "zh-SG" || tag == "zh") return "zh-Hans";
    if (tag == "zh-TW" || tag == "zh-HK") return "zh-Hant";
    if (tag.size() >= 3 && tag.starts_with("zh-")) return std::string(tag);
    std::string_view part = tag.substr(0, tag.find_first_of("-_"));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(part.data(), int32_t(part.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Pairs without English go through it: de to fr gives de-en, then en-fr. Codes are compared, not
// tags, so en-US to en-GB needs no leg.
std::vector<Leg> legs(std::string_view source, std::string_view target) {
    std::string s = code(source), t = code(target);
    if (s == t) return {};
    if (s == "en" || t == "en") return {Leg{s, t}};
    return {Leg{s, "en"}, Leg{"en", t}};
}

// Each part between dots gives its leading number, or 0 if it has none or the number exceeds 64
// bits: "3.12b" gives {3, 12} and "3.x" gives {3, 0}. Even an empty version gives {0}, so the key
// always has a first element.
std::vector<std::uint64_t> version_key(std::string_view version) {
    std::vector<std::uint64_t> key;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = version.find('.', start);
        std::string digits = library::leading_digits(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        (void)p;
        key.push_back(ec == std::errc() ? n : 0);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return key;
}

// Compares the whole first number: 3.1 passes, 30.1 does not.
bool supported(const Record& r) { return version_key(r.version).front() == 3; }

// The result points into records and is valid only while that vector is unchanged; null when
// nothing matches.
const Record* pick(const std::vector<Record>& records, std::string_view kind, const Leg& leg) {
    const Record* best = nullptr;
    std::vector<std::uint64_t> best_key;
    for (const Record& r : records) {
        if (r.file_type != kind || r.source_language != leg.first || r.target_language != leg.second || !supported(r))
            continue;
        auto key = version_key(r.version);
        // Keys compare number by number, so 3.10 beats 3.9, where a text comparison would not. A
        // longer key beats its own beginning: 3.0 over 3.
        if (!best || key >= best_key) {  // later records win ties
            best = &r;
            best_key = std::move(key);
        }
    }
    return best;
}

// Yields nothing unless the leg has a model and a vocabulary. The records are copied, so the
// result does not depend on the list's lifetime.
std::optional<std::vector<Record>> leg_files(const std::vector<Record>& records, const Leg& leg) {
    const Record* model = pick(records, "model", leg);
    if (!model) return std::nullopt;
    std::vector<Record> out{*model};
    // A single vocabulary is preferred; the separate source and target ones count only as a pair.
    if (const Record* vocab = pick(records, "vocab", leg)) {
        out.push_back(*vocab);
    } else {
        const Record* src = pick(records, "srcvocab", leg);
        const Record* trg = pick(records, "trgvocab", leg);
        if (!src || !trg) return std::nullopt;
        out.push_back(*src);
        out.push_back(*trg);
    }
    if (const Record* lex = pick(records, "lex", leg)) out.push_back(*lex);
    return out;
}

std::optional<std::string> cached_catalogue(const std::filesystem::path& dir) {
    std::ifstream in(dir / "records.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    // An empty file gives empty text, not none: the failure of this insertion is marked on s, and
    // only in is checked.
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

Records records_in_memory() {
    auto& s = records_slot();
    std::lock_guard lock(s.mutex);
    return s.records;
}

// Once a list is stored, later calls return it without touching the network. The slot is not
// locked during the download, so simultaneous first calls may each fetch, and the last store
// stays.
Result<Records> fetch_records() {
    if (Records held = records_in_memory()) return held;
    // Without a translator folder nothing is downloaded.
    auto dir = translator_dir();
    if (!dir) return fail(NOT_READY);

    auto text = download_catalogue();
    if (text) {
        // Parsed before saving, so an unreadable download does not overwrite the saved copy. It
        // ends the call with the parse error; the copy is used only when the download itself
        // fails.
        auto list = TRY(parse_records(*text));
        std::error_code ec;
        // Saving is best effort: if the folder or file cannot be written, the list is still served
        // from memory.
        std::filesystem::create_directories(*dir, ec);
        (void)write_file_atomic(*dir / "records.json", *dir / "records.json.tmp", std::string_view(*text));
        return store(std::move(list));
    }
    auto cached = cached_catalogue(*dir);
    // With no saved copy either, the caller gets the download's error.
    if (!cached) return fail(std::move(text).error());
    return store(TRY(parse_records(*cached)));
}

}  // namespace kavrel::offline_mt
