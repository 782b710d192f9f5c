/*
 * Follows a bridge call at both ends. read_ipc_request turns a request into either an IpcCall for
 * the dispatcher or an IpcResponse that ends it there, and ipc_answer turns a command's outcome
 * into the response for the calling origin. The tests start from the well-formed request that post
 * builds and vary one part at a time; no command is run. The last test covers making and comparing
 * the keys themselves.
 */
#include <gtest/gtest.h>

#include "shell/invoke_key.h"
#include "shell/ipc_call.h"

namespace kavrel::shell {
namespace {

// Parentheses matter: with braces this would be a string of two characters, not 64.
const std::string KEY(64, 'k');

// Origin and key are optional so that a missing header can be told from an empty one.
IpcRequest post(std::string uri, std::optional<std::string> origin, std::optional<std::string> key,
                std::string body = "{}") {
    IpcRequest r;
    r.method = "POST";
    r.uri = std::move(uri);
    r.origin = std::move(origin);
    r.invoke_key = std::move(key);
    r.content_type = "application/json";
    r.body.assign(body.begin(), body.end());
    return r;
}

std::string text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(IpcCall, OnlyOwnOriginsWithTheKeyReachTheDispatcher) {
    struct Case {
        std::optional<std::string> origin;
        std::optional<std::string> key;
        bool accepted;
    };
    // Origins are compared as whole strings, so a port, a trailing slash or capitals are enough
    // for a refusal. The wrong keys are one character short, wrong only in the last character, and
    // one character too long.
    const Case cases[] = {
        {"kavrel-app://localhost", KEY, true},
        {"http://kavrel-app.localhost", KEY, true},
        {"https://kavrel-app.localhost", KEY, true},
        // Other sites, framed or not, never reach a command, whatever key they send.
        {"http://127.0.0.1:8080", KEY, false},
        {"https://example.com", KEY, false},
        {"null", KEY, false},
        {std::nullopt, KEY, false},
        // Near misses of the own origins.
        {"kavrel-app://localhost:1", KEY, false},
        {"KAVREL-APP://localhost", KEY, false},
        {"kavrel-app://localhost/", KEY, false},
        {"https://kavrel-app.localhost.example.com", KEY, false},
        // Our own origin without the right key (another frame of our own origin has none).
        {"kavrel-app://localhost", std::nullopt, false},
        {"kavrel-app://localhost", "", false},
        {"kavrel-app://localhost", std::string(63, 'k'), false},
        {"kavrel-app://localhost", std::string(63, 'k') + "x", false},
        {"kavrel-app://localhost", KEY + "k", false},
    };
    for (const auto& c : cases) {
        auto r = read_ipc_request(post("ipc://localhost/cpu_count", c.origin, c.key), KEY);
        SCOPED_TRACE(c.origin.value_or("<none>") + " / " + c.key.value_or("<none>"));
        if (c.accepted) {
            ASSERT_TRUE(std::holds_alternative<IpcCall>(r));
            EXPECT_EQ(std::get<IpcCall>(r).name, "cpu_count");
            // The origin travels with the call because the answer has to name it in
            // Access-Control-Allow-Origin.
            EXPECT_EQ(std::get<IpcCall>(r).origin, *c.origin);
        } else {
            ASSERT_TRUE(std::holds_alternative<IpcResponse>(r));
            const auto& refused = std::get<IpcResponse>(r);
            EXPECT_EQ(refused.status, 403);
            // A refused caller cannot even read why.
            EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "");
        }
    }
}

TEST(IpcCall, PreflightIsAnsweredForOwnOriginsOnly) {
    // Browsers send a preflight without the custom header's value, so it has to pass on the origin
    // alone. The answer must list Kavrel-Invoke-Key, or the browser would not send the real
    // request with it.
    IpcRequest own = post("ipc://localhost/cpu_count", "kavrel-app://localhost", std::nullopt, "");
    own.method = "OPTIONS";
    auto r = read_ipc_request(own, KEY);
    ASSERT_TRUE(std::holds_alternative<IpcResponse>(r));
    const auto& ok = std::get<IpcResponse>(r);
    EXPECT_EQ(ok.status, 204);
    EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "kavrel-app://localhost");
    EXPECT_NE(ok.header("Access-Control-Allow-Headers").find("Kavrel-Invoke-Key"), std::string::npos);

    // The copy keeps the OPTIONS method, so only the origin differs.
    IpcRequest foreign = own;
    foreign.origin = "http://127.0.0.1:9000";
    auto refused = std::get<IpcResponse>(read_ipc_request(foreign, KEY));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.header("Access-Control-Allow-Origin"), "");
}

TEST(IpcCall, NamesArePercentDecodedAndBodiesBecomePayloads) {
    const std::string own = "kavrel-app://localhost";
    // %3A decodes to ':' and %7C to '|', and the query and fragment are not part of the name.
    auto plugin = std::get<IpcCall>(read_ipc_request(post("ipc://localhost/plugin%3Adialog%7Copen?x#y", own, KEY), KEY));
    EXPECT_EQ(plugin.name, "plugin:dialog|open");

    auto args = std::get<IpcCall>(read_ipc_request(post("ipc://localhost/scan_series", own, KEY, R"({"path":"/a b"})"), KEY));
    EXPECT_EQ(args.payload.json, Json({{"path", "/a b"}}));

    // A command without arguments may send no body at all; it reads as an empty object.
    auto empty = std::get<IpcCall>(read_ipc_request(post("ipc://localhost/cpu_count", own, KEY, ""), KEY));
    EXPECT_EQ(empty.payload.json, Json::object());

    // The length is given because the text would otherwise end at its leading zero byte. The
    // content type below makes the body arrive as raw bytes instead of being parsed as JSON.
    IpcRequest raw = post("ipc://localhost/save_bytes", own, KEY, std::string("\x00\xff", 2));
    raw.content_type = "application/octet-stream";
    auto bytes = std::get<IpcCall>(read_ipc_request(raw, KEY));
    EXPECT_TRUE(bytes.payload.is_bytes);
    EXPECT_EQ(bytes.payload.bytes, (std::vector<std::uint8_t>{0x00, 0xff}));

    struct Bad {
        std::string uri, body;
        int status;
    };
    // Origin and key are right in all of these, so the answer is 400, not 403: no name, an escape
    // that is not hex, one cut short, another host, and a body that does not parse.
    const Bad bad[] = {
        {"ipc://localhost/", "{}", 400},
        {"ipc://localhost/bad%zzname", "{}", 400},
        {"ipc://localhost/trailing%4", "{}", 400},
        {"ipc://elsewhere/cpu_count", "{}", 400},
        {"ipc://localhost/cpu_count", "{not json", 400},
    };
    for (const auto& b : bad) {
        auto r = read_ipc_request(post(b.uri, own, KEY, b.body), KEY);
        ASSERT_TRUE(std::holds_alternative<IpcResponse>(r)) << b.uri;
        EXPECT_EQ(std::get<IpcResponse>(r).status, b.status) << b.uri;
    }
    // Right origin and key, but the wrong method.
    IpcRequest get = post("ipc://localhost/cpu_count", own, KEY);
    get.method = "GET";
    EXPECT_EQ(std::get<IpcResponse>(read_ipc_request(get, KEY)).status, 405);
}

TEST(IpcCall, OutcomesBecomeAnswersForTheCallingOrigin) {
    auto json = ipc_answer(Outcome(Answer(Json({{"n", 3}}))), "kavrel-app://localhost");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    EXPECT_EQ(text(json.body), R"({"n":3})");
    EXPECT_EQ(json.header("Access-Control-Allow-Origin"), "kavrel-app://localhost");

    // A null result is sent as the text "null", not as an empty body, so the page can still parse
    // it.
    auto null = ipc_answer(Outcome(Answer(Json(nullptr))), "kavrel-app://localhost");
    EXPECT_EQ(text(null.body), "null");

    auto bytes = ipc_answer(Outcome(Answer(Bytes{{1, 2, 3}})), "kavrel-app://localhost");
    EXPECT_EQ(bytes.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(bytes.body, (std::vector<std::uint8_t>{1, 2, 3}));

    // A status of 300 or more makes fetch report the response as not ok. The message goes out as
    // plain text without JSON quotes, and the origin header is needed here too, or the page could
    // not read it.
    auto error = ipc_answer(Outcome(fail("Command nope not found")), "https://kavrel-app.localhost");
    EXPECT_GE(error.status, 300);
    EXPECT_EQ(text(error.body), "Command nope not found");
    EXPECT_EQ(error.header("Access-Control-Allow-Origin"), "https://kavrel-app.localhost");
}

TEST(InvokeKey, IsRandomHexAndComparedExactly) {
    auto a = new_invoke_key(), b = new_invoke_key();
    // Key creation can fail and then gives no value, so both are checked before use.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(invoke_key_matches(*a, *a));
    EXPECT_FALSE(invoke_key_matches(*b, *a));
    EXPECT_FALSE(invoke_key_matches(std::nullopt, *a));
    // An empty expected key matches nothing, not even an empty one, so a key that was never set
    // lets no call through.
    EXPECT_FALSE(invoke_key_matches("", ""));
}

}  // namespace
}  // namespace kavrel::shell
