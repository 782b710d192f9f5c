/*
 * Parses a call's text and records where an object repeats a key, which the finished JSON value
 * can no longer show. The parser reports each event to KeyTracker, whose stack mirrors the open
 * objects and arrays, and the pointers it gathers move into the Payload. Args::repeated later
 * searches that list.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "lib/args.h"

namespace kavrel {

namespace {

// Escapes a key for use in a JSON pointer, so "a/b~c" becomes "a~1b~0c" and its slash is not taken
// for a level.
std::string pointer_token(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Follows the parser's events to know where each key lies; JSON itself allows repeats, the
// record readers do not.
struct KeyTracker {
    // One open container: objects use the keys seen and the current key, arrays use the index of
    // the current element.
    struct Frame {
        std::string path;
        bool object = false;
        std::vector<std::string> keys;
        std::string key;
        std::size_t index = 0;
    };
    std::vector<Frame> stack;
    std::vector<std::string> repeated;

    std::string child_path() const {
        if (stack.empty()) return "";
        const Frame& f = stack.back();
        return f.path + "/" + (f.object ? pointer_token(f.key) : std::to_string(f.index));
    }
    void value_done() {
        if (!stack.empty() && !stack.back().object) ++stack.back().index;
    }

    bool on(int /*depth*/, Json::parse_event_t event, const Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                // The path is taken before the push, while the parent is still on top. In
                // {"plan":[{"n":1,"n":2}]} the frames get "", "/plan" and "/plan/0", so the second
                // n is recorded as "/plan/0/n".
                stack.push_back(Frame{child_path(), event == Json::parse_event_t::object_start, {}, {}, 0});
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                if (!stack.empty()) stack.pop_back();
                // After the pop the parent is on top, and the closed container counts as one of
                // its elements.
                value_done();
                break;
            case Json::parse_event_t::key: {
                Frame& f = stack.back();
                f.key = parsed.get<std::string>();
                if (std::find(f.keys.begin(), f.keys.end(), f.key) != f.keys.end()) {
                    auto p = child_path();
                    if (std::find(repeated.begin(), repeated.end(), p) == repeated.end()) repeated.push_back(p);
                } else {
                    f.keys.push_back(f.key);
                }
                break;
            }
            case Json::parse_event_t::value:
                value_done();
                break;
        }
        // True keeps the value; the tracker observes and filters nothing out.
        return true;
    }
};

}  // namespace

std::optional<Payload> parse_call_body(std::string_view text) {
    KeyTracker tracker;
    // The final false turns off exceptions, so bad text comes back as a discarded value.
    auto parsed = Json::parse(
        text.begin(), text.end(),
        [&](int depth, Json::parse_event_t event, Json& value) { return tracker.on(depth, event, value); }, false);
    if (parsed.is_discarded()) return std::nullopt;
    Payload p = Payload::of_json(std::move(parsed));
    p.repeated_keys = std::move(tracker.repeated);
    return p;
}

// Compares whole strings, so the pointer must be escaped as pointer_token does it.
bool Args::repeated(std::string_view pointer) const {
    const auto& r = payload_.repeated_keys;
    return std::find(r.begin(), r.end(), pointer) != r.end();
}

}  // namespace kavrel
