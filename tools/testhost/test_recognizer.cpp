/*
 * Turns a JSON file into a recogniser that gives prepared answers. The whole file is parsed and
 * checked at load time, so a malformed answer fails the load and not a later recognition. The
 * returned function owns the parsed answers and finds a page's entry by hashing its bytes.
 */
#include "testhost/test_recognizer.h"

#include <fstream>
#include <map>
#include <sstream>
#include <variant>

#include <fmt/format.h>

#include "lib/digest.h"
#include "lib/json.h"

namespace kavrel::testhost {

namespace {

using PageAnswer = std::variant<std::vector<ocr::Bubble>, std::string>;

// The variant's type carries the outcome: a list is a successful result, possibly empty, and a
// string is a failure to report. One bad box rejects the whole answer.
Result<PageAnswer> read_answer(const Json& v) {
    if (v.is_string()) return PageAnswer(v.get<std::string>());
    if (!v.is_array()) return fail("a page's answer must be a list of boxes or a message");
    std::vector<ocr::Bubble> boxes;
    for (const Json& b : v) {
        try {
            ocr::Bubble bubble = b.get<ocr::Bubble>();
            // Optional keys get their defaults here; a key present with the wrong type throws and
            // is reported as a bad box.
            bubble.line_h = b.value("line_h", 0.0);
            bubble.caps = b.value("caps", false);
            boxes.push_back(std::move(bubble));
        } catch (const std::exception& e) {
            return fail(fmt::format("bad box {}: {}", b.dump(), e.what()));
        }
    }
    return PageAnswer(std::move(boxes));
}

}  // namespace

Result<ocr::Recognizer> load_test_recognizer(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}", file.string()));
    std::stringstream text;
    text << in.rdbuf();
    Json doc;
    try {
        doc = Json::parse(text.str());
    } catch (const std::exception& e) {
        return fail(fmt::format("{}: {}", file.string(), e.what()));
    }
    std::map<std::string, PageAnswer, std::less<>> pages;
    if (auto p = doc.find("pages"); p != doc.end())
        for (const auto& [hash, answer] : p->items()) pages.emplace(hash, TRY(read_answer(answer)));
    PageAnswer fallback = std::vector<ocr::Bubble>{};
    // The default goes through the same reader, so a string here makes every unlisted page fail
    // with that message.
    if (auto d = doc.find("default"); d != doc.end()) fallback = TRY(read_answer(*d));
    return ocr::Recognizer([pages = std::move(pages), fallback = std::move(fallback)](
                               const ocr::PageInput& page) -> Result<std::vector<ocr::Bubble>> {
        std::string_view bytes(reinterpret_cast<const char*>(page.bytes.data()), page.bytes.size());
        // Keys must equal the digest text exactly, letter case included; a mistyped one silently
        // yields the default.
        auto it = pages.find(sha256_hex(bytes));
        const PageAnswer& a = it == pages.end() ? fallback : it->second;
        if (auto* message = std::get_if<std::string>(&a)) return fail(*message);
        return std::get<std::vector<ocr::Bubble>>(a);
    });
}

}  // namespace kavrel::testhost
