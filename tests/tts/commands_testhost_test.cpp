// The seven commands through the real test host against the fake servers.
#include <gtest/gtest.h>

#include "support/fake_openai.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

using test::FakeOpenAi;
using test::ScriptedReply;

// Sends the speech, voice and model commands through a real host process and compares the raw
// replies. The fake server answers three routes first, then a closed port stands in for a server
// that is down, and last come the local-voice commands, which need no server. The final request
// count covers the whole test, so a further call that reaches the fake server changes it.
TEST(SpeechAndModelCommands, ThroughTesthost) {
    FakeOpenAi fake;
    std::string mp3;
    // 7 and 256 share no factor, so the pattern runs through all 256 byte values, zero included,
    // and a text conversion on the way would show.
    for (int i = 0; i < 70000; ++i) mp3.push_back(char(i * 7 % 256));
    fake.on("POST", FakeOpenAi::SPEECH, ScriptedReply::bytes(mp3, "audio/mpeg"));
    fake.on("GET", FakeOpenAi::VOICES, ScriptedReply::json(Json{{"voices", {"b", "a", Json{{"id", "c"}}}}}));
    fake.on("GET", FakeOpenAi::MODELS,
            ScriptedReply::json(Json{{"data", {Json{{"id", "m-2"}}, Json{{"id", "embed-x"}}, Json{{"id", "m-1"}}}}}));
    test::TesthostProcess host;

    // The address ends in a slash and the model is blank; the request still arrives on the speech
    // route, with "kokoro" filled in as the model.
    auto speech = host.call("tts_speak", Json{{"url", fake.base_url() + "/"}, {"model", " "}, {"voice", "af"},
                                              {"text", "hi"}, {"speed", 1}}
                                             .dump());
    EXPECT_EQ(speech.status, 200) << speech.body;
    EXPECT_EQ(speech.content_type, "application/octet-stream");
    EXPECT_TRUE(speech.body == mp3) << "the audio comes back byte for byte";
    ASSERT_EQ(fake.requests_to(FakeOpenAi::SPEECH).size(), 1u);
    EXPECT_EQ(Json::parse(fake.requests_to(FakeOpenAi::SPEECH)[0].body)["model"], "kokoro");

    auto voices = host.call("tts_voices", Json{{"url", fake.base_url()}}.dump());
    EXPECT_EQ(voices.status, 200);
    // Plain strings and objects with an id are both accepted, and the result is sorted.
    EXPECT_EQ(voices.body, R"(["a","b","c"])");
    auto models = host.call("llm_models", Json{{"url", fake.base_url() + "/v1"}}.dump());
    EXPECT_EQ(models.status, 200);
    // The models keep the server's order instead, without "embed-x", and an address ending in /v1
    // works too.
    EXPECT_EQ(models.body, R"(["m-2","m-1"])");

    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());
    auto offline = host.call("llm_models", Json{{"url", refused}}.dump());
    EXPECT_NE(offline.status, 200);
    EXPECT_EQ(offline.body, "llmOffline");
    EXPECT_EQ(host.call("tts_voices", Json{{"url", refused}}.dump()).body, "ttsOffline");
    // This address refuses connections, yet the error names the missing voice: arguments are read
    // before anything is sent.
    auto missing = host.call("tts_speak", Json{{"url", refused}, {"model", ""}}.dump());
    EXPECT_NE(missing.status, 200);
    EXPECT_TRUE(missing.body.starts_with("invalid args `voice` for command `tts_speak`")) << missing.body;

    // Local voices do not exist here; the status is the same whatever came before.
    const std::string status = R"({"bytes":0,"installed":false,"supported":false,"voices":[]})";
    const std::string unavailable = "Kokoro voices are not available on this system.";
    // The second round asks for the status after remove, install and speak have failed.
    for (int round = 0; round < 2; ++round) {
        auto s = host.call("kokoro_status");
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.body, status);
        for (const char* command : {"kokoro_remove", "kokoro_install"}) {
            auto r = host.call(command);
            EXPECT_NE(r.status, 200) << command;
            EXPECT_EQ(r.body, unavailable) << command;
        }
        auto spoken = host.call("kokoro_speak", R"({"text":"hi","voice":"af","speed":1.5})");
        EXPECT_NE(spoken.status, 200);
        EXPECT_EQ(spoken.body, unavailable);
    }
    EXPECT_EQ(fake.requests().size(), 3u) << "the local-voice commands send nothing";
}

}  // namespace
}  // namespace kavrel
