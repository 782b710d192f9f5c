// The speech client against the fake speech server: voice lists, speech, failure tags.
#include <gtest/gtest.h>

#include "support/fake_openai.h"
#include "tts/tts.h"

namespace kavrel::tts {
namespace {

using test::FakeOpenAi;
using test::ScriptedReply;

// Short limits, because several cases below run until a time-out ends them.
constexpr Timeouts QUICK{std::chrono::milliseconds(1500), std::chrono::milliseconds(1000)};

// bytes() sets the body and type; the status is then overwritten, so an error answer can carry any
// body.
ScriptedReply raw(int status, std::string body, std::string type = "application/json") {
    ScriptedReply r = ScriptedReply::bytes(std::move(body), std::move(type));
    r.status = status;
    return r;
}

TEST(SpeechClient, VoiceNames) {
    using V = std::vector<std::string>;
    struct Case {
        ScriptedReply reply;
        // Holds either the list or the error, so one comparison covers both outcomes.
        Result<V> want;
    };
    // A string entry counts, even an empty one. An object gives its id, or its name when it has no
    // id key; an id that is not a string drops the entry, so {"id":7,"name":"x"} adds nothing. The
    // second case shows the order: b, a, b, c, d comes back as a, b, c, d, sorted and without the
    // repeat. A 404 or a body that stalls is reported like a missing list, while 500 and 302 keep
    // their status text.
    const Case cases[] = {
        {raw(200, R"({"voices":["alloy",{"id":"echo","name":"Echo"},{"name":"fable"},{"id":7,"name":"x"},3,null]})"),
         V{"alloy", "echo", "fable"}},
        {raw(200, R"({"voices":["b","a","b",{"id":"c"},{"name":"d"},{"id":5,"name":"e"},3],"other":1})"),
         V{"a", "b", "c", "d"}},
        {raw(200, R"({"voices":["",[1],{"id":null,"name":"n"}]})"), V{""}},
        {raw(200, R"({"voices":[]})"), V{}},
        {raw(200, R"({"models":["a"]})"), fail("ttsNoVoiceList")},
        {raw(200, R"({"voices":"a"})"), fail("ttsNoVoiceList")},
        {raw(200, "alloy, echo", "text/plain"), fail("ttsNoVoiceList")},
        {raw(404, R"({"voices":["a"]})"), fail("ttsNoVoiceList")},
        {raw(500, "oops", "text/plain"), fail("500 Internal Server Error from the server")},
        {raw(302, ""), fail("302 Found from the server")},
        {FakeOpenAi::stalled_body(raw(200, R"({"voices":["a"]})")), fail("ttsNoVoiceList")},
    };
    FakeOpenAi fake;
    for (const Case& c : cases) {
        // Each pass sets the same route again, so the loop relies on the latest reply replacing
        // the one before.
        fake.on("GET", FakeOpenAi::VOICES, c.reply);
        EXPECT_EQ(voices(" " + fake.base_url() + "/v1/ ", QUICK), c.want) << c.reply.body;
    }
}

TEST(SpeechClient, Speech) {
    FakeOpenAi fake;
    // The length is given because the data holds zero bytes; without it the string would end after
    // four bytes.
    const std::string mp3("ID3\x04\x00\x00\xff\xfb\x90\x00", 10);
    fake.on("POST", FakeOpenAi::SPEECH, ScriptedReply::bytes(mp3, "audio/mpeg"));
    // The model is trimmed and a blank one becomes "kokoro", but the voice and the text must
    // arrive with their blanks untouched.
    for (const auto& [model, sent] : {std::pair{"  \t", "kokoro"}, std::pair{"", "kokoro"}, std::pair{" tts-1 ", "tts-1"}}) {
        // Without this the count of one request below would fail from the second pass on.
        fake.clear_requests();
        EXPECT_EQ(speak(fake.base_url(), model, " af ", " Hi, 世界 ", 1.25, QUICK), mp3) << model;
        auto req = fake.requests_to(FakeOpenAi::SPEECH);
        ASSERT_EQ(req.size(), 1u);
        // Compared as text, so the key order and the form of 1.25 are part of what is checked.
        EXPECT_EQ(req[0].body, std::string(R"({"input":" Hi, 世界 ","model":")") + sent +
                                   R"(","response_format":"mp3","speed":1.25,"voice":" af "})");
        EXPECT_EQ(req[0].content_type, "application/json");
        EXPECT_FALSE(req[0].authorization);
    }

    struct Case {
        ScriptedReply reply;
        std::string want;
    };
    // "detail" is looked at before "error" and hides it even when it holds no usable text, as with
    // {"detail":5}. Text is taken from a plain string or a "message" field and trimmed, so "busy
    // \n" ends as "busy"; otherwise the status line stands alone.
    const Case cases[] = {
        {raw(200, ""), "ttsError: empty audio"},
        {raw(400, R"({"error":{"message":"unknown voice"}})"), "ttsError: 400 Bad Request unknown voice"},
        {raw(422, R"({"detail":[{"loc":["body","speed"],"msg":"bad"}]})"), "ttsError: 422 Unprocessable Entity"},
        {raw(500, R"({"detail":{"message":"out of memory"},"error":"ignored"})"), "ttsError: 500 Internal Server Error out of memory"},
        {raw(500, R"({"detail":"busy \n"})"), "ttsError: 500 Internal Server Error busy"},
        {raw(503, R"({"error":{"code":1}})"), "ttsError: 503 Service Unavailable"},
        {raw(503, R"({"detail":5,"error":"not consulted"})"), "ttsError: 503 Service Unavailable"},
        {raw(502, "<html>bad</html>", "text/html"), "ttsError: 502 Bad Gateway"},
    };
    for (const Case& c : cases) {
        fake.on("POST", FakeOpenAi::SPEECH, c.reply);
        EXPECT_EQ(speak(fake.base_url(), "m", "v", "t", 1, QUICK), fail(c.want)) << c.reply.body;
    }
    // Past the head a time-out is the client's own text.
    fake.on("POST", FakeOpenAi::SPEECH, FakeOpenAi::stalled_body(ScriptedReply::bytes(mp3, "audio/mpeg")));
    auto stalled = speak(fake.base_url(), "m", "v", "t", 1, QUICK);
    ASSERT_FALSE(stalled);
    EXPECT_FALSE(stalled.error().starts_with("tts")) << stalled.error();
}

// No usable connection gives ttsOffline, and a connection without a response head gives
// ttsTimeout.
TEST(SpeechClient, FailureTags) {
    FakeOpenAi fake;
    fake.on("GET", FakeOpenAi::VOICES, FakeOpenAi::no_head());
    fake.on("POST", FakeOpenAi::SPEECH, FakeOpenAi::no_head());
    test::HangingListener hanging;
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
    for (const std::string& url : {refused, hanging.base_url()}) {
        EXPECT_EQ(voices(url, QUICK), fail("ttsOffline")) << url;
        EXPECT_EQ(speak(url, "", "v", "t", 1, QUICK), fail("ttsOffline")) << url;
    }
    EXPECT_EQ(voices(fake.base_url(), QUICK), fail("ttsTimeout"));
    EXPECT_EQ(speak(fake.base_url(), "", "v", "t", 1, QUICK), fail("ttsTimeout"));
    // By the endpoint rules a blank address leaves a path without a host; that error carries no
    // tag.
    auto blank = voices(" ", QUICK);
    ASSERT_FALSE(blank);
    EXPECT_FALSE(blank.error().starts_with("tts")) << blank.error();
}

}  // namespace
}  // namespace kavrel::tts
