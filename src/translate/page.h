#pragma once
// One reader page from its text boxes to translated, lettered bubbles: the page cache, a gate so
// one page key is translated once at a time, reuse of a saved translation, the chat model or the
// built-in translator, the history, and the image stages.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/glossary_term.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"
#include "llm/chat.h"
#include "translate/assemble.h"

namespace kavrel::translate {

// SipHash-1-3 with a zero key and 64-bit output.
std::uint64_t siphash13(std::string_view bytes);

// Of the term count (8 bytes little-endian), then each from, 0xFF, to, 0xFF; lower-case hex
// without leading zeros.
std::string glossary_hash(const std::vector<GlossaryTerm>& glossary);

// "{model}@{url}" with an engine, else "offline" or "".
std::string engine_label(const std::optional<llm::Engine>& llm, bool offline);
// "llm", "offline" or "apple", as the history records it.
std::string engine_kind(const std::optional<llm::Engine>& llm, bool offline);

std::string page_key(std::string_view path, std::uint64_t chapter, std::uint64_t page, std::uint64_t epoch, bool rtl,
                     std::string_view source, std::string_view target, const std::vector<GlossaryTerm>& glossary,
                     const std::optional<llm::Engine>& llm, bool offline);

// Page keys being translated now.
struct InFlight {
    std::mutex lock;
    std::set<std::string, std::less<>> keys;
};
InFlight& IN_FLIGHT();
// Signalled, under IN_FLIGHT's lock, whenever a key leaves the set.
std::condition_variable& IN_FLIGHT_DONE();

// Holds a page key in IN_FLIGHT; leaving it wakes every waiter.
class Turn {
public:
    // Waits while the key is held elsewhere, then takes it.
    explicit Turn(std::string key);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    std::string key_;
};

struct PageRequest {
    std::string path;
    std::uint64_t chapter_index = 0;
    std::uint64_t page_index = 0;
    bool rtl = false;
    std::string source = "en";
    std::string target;
    std::vector<GlossaryTerm> glossary;
    std::optional<llm::Engine> llm;
    bool offline = true;
    std::string source_name = "English";
    std::string target_name;
    bool force = false;
};

Result<std::vector<TranslatedBubble>> translate_page_impl(const PageRequest& request);

// The platform translator's answers here: it does not exist.
inline constexpr const char* UNAVAILABLE = "unavailable";

struct Language {
    std::string id;
    std::string status;
};
KAVREL_JSON_RECORD(Language, id, status)

void register_page_commands(CommandTable& table);

}  // namespace kavrel::translate
