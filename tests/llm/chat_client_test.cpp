// The chat client against the fake chat server: the request as sent, the replies, the failure
// tags, one chat at a time, and the model list.
#include <gtest/gtest.h>

#include <thread>

#include "llm/chat.h"
#include "support/fake_openai.h"

namespace kavrel::llm {
namespace {

using test::FakeOpenAi;
using test::ScriptedReply;

// Short enough for a test, long enough for a loaded machine to connect to loopback.
constexpr tts::Timeouts QUICK{std::chrono::milliseconds(1500), std::chrono::milliseconds(1000)};

TEST(ChatClient, BodyAndHeadersAsSent) {
    // The body is compared as text, so the order of keys matters: they are alphabetical, in the
    // messages too, where content comes before role.
    EXPECT_EQ(chat_body(Engine{"x", "m"}, "S", "U", 300),
              R"({"max_tokens":300,"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],)"
              R"("model":"m","reasoning_effort":"none","temperature":0.3})");

    FakeOpenAi fake;
    fake.on("POST", FakeOpenAi::CHAT, FakeOpenAi::chat_answer("  hi \n"));
    // Non-ASCII text travels as UTF-8, quotes and control characters escaped; an empty model is sent.
    auto answer = chat(Engine{" " + fake.base_url() + "/v1/ ", ""}, "Grüße \"日本\"", "a\tb", 12, QUICK);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "  hi \n") << "the answer is not trimmed";
    // The request arrives at the usual chat path although the address was given with spaces around
    // it and a closing "/v1/". Those are removed first, so "/v1" isn't doubled.
    auto sent = fake.requests_to(FakeOpenAi::CHAT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body,
              R"({"max_tokens":12,"messages":[{"content":"Grüße \"日本\"","role":"system"},{"content":"a\tb","role":"user"}],)"
              R"("model":"","reasoning_effort":"none","temperature":0.3})");
    EXPECT_EQ(sent[0].content_type, "application/json");
    // Neither an authorization nor a user agent header is sent.
    EXPECT_FALSE(sent[0].authorization);
    EXPECT_FALSE(sent[0].user_agent);
}

TEST(ChatClient, Replies) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        Result<std::string> want;
    };
    // Builds a reply with any status and body. The type is JSON unless a case says otherwise.
    auto raw = [](int status, std::string body, std::string type = "application/json") {
        ScriptedReply r = ScriptedReply::bytes(std::move(body), std::move(type));
        r.status = status;
        return r;
    };
    // A success status without a text content gives an empty answer and no failure, for 201 as for
    // 200. Otherwise the error joins the status, its reason and the server's message. For " bad
    // model " the leading space stays, giving two in a row, while the trailing one is gone;
    // without a message nothing follows the reason.
    const Case cases[] = {
        {"null content", raw(200, R"({"choices":[{"message":{"content":null}}]})"), ""},
        {"no choices", raw(200, R"({"choices":[]})"), ""},
        {"content not a string", raw(201, R"({"choices":[{"message":{"content":5}}]})"), ""},
        {"error string", raw(503, R"({"error":"busy"})"), fail("llmError: 503 Service Unavailable busy")},
        {"error message", raw(400, R"( {"error":{"message":" bad model "}} )"), fail("llmError: 400 Bad Request  bad model")},
        {"empty object", raw(500, "{}"), fail("llmError: 500 Internal Server Error")},
        {"error object without message", raw(500, R"({"error":{"code":1}})"), fail("llmError: 500 Internal Server Error")},
        {"unknown status", raw(599, R"({"error":"x"})"), fail("llmError: 599 <unknown status code> x")},
    };
    FakeOpenAi fake;
    for (const Case& c : cases) {
        // The newest reply for a route must take the place of the last one, since one server is
        // used for the whole table.
        fake.on("POST", FakeOpenAi::CHAT, c.reply);
        EXPECT_EQ(chat(Engine{fake.base_url(), "m"}, "s", "u", 1, QUICK), c.want) << c.name;
    }
    // A body that is not JSON is the decoder's text, whatever the status.
    for (int status : {200, 502}) {
        // Status 502 gives the same kind of error as 200, which shows that the body is decoded
        // before the status is considered.
        fake.on("POST", FakeOpenAi::CHAT, raw(status, "<html>Bad gateway</html>", "text/html"));
        auto r = chat(Engine{fake.base_url(), "m"}, "s", "u", 1, QUICK);
        ASSERT_FALSE(r) << status;
        EXPECT_FALSE(r.error().starts_with("llm")) << r.error();
        EXPECT_FALSE(r.error().empty());
    }
}

TEST(ChatClient, FailureTags) {
    FakeOpenAi fake;
    // The function is called on the spot to build one reply. Its delay of 10 s is far beyond both
    // limits in QUICK.
    fake.on("POST", FakeOpenAi::CHAT, [] {
        ScriptedReply slow = FakeOpenAi::chat_answer("late");
        slow.delay = std::chrono::seconds(10);
        return slow;
    }());
    // The stalled reply has its own path prefix, so it can stand beside the slow one on the same
    // server. Adding "/stalled" to the base address selects it.
    fake.on("POST", "/stalled/v1/chat/completions", FakeOpenAi::stalled_body(FakeOpenAi::chat_answer("never")));
    fake.on("GET", FakeOpenAi::MODELS, FakeOpenAi::no_head());
    test::HangingListener hanging;
    // A port with no listener refuses the connection at once, whereas the hanging listener makes
    // the client run into its limit. Both must end as llmOffline.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port());

    EXPECT_EQ(chat(Engine{refused, "m"}, "s", "u", 1, QUICK), fail("llmOffline"));
    EXPECT_EQ(chat(Engine{hanging.base_url(), "m"}, "s", "u", 1, QUICK), fail("llmOffline"));
    EXPECT_EQ(chat(Engine{fake.base_url(), "m"}, "s", "u", 1, QUICK), fail("llmTimeout")) << "a slow head";
    EXPECT_EQ(models(refused, QUICK), fail("llmOffline"));
    EXPECT_EQ(models(hanging.base_url(), QUICK), fail("llmOffline"));
    EXPECT_EQ(models(fake.base_url(), QUICK), fail("llmTimeout"));

    // Past the head, a time-out is the client's own text; so is an address that is no URL.
    auto stalled = chat(Engine{fake.base_url() + "/stalled", "m"}, "s", "u", 1, QUICK);
    ASSERT_FALSE(stalled);
    EXPECT_FALSE(stalled.error().starts_with("llm")) << stalled.error();
    // Once blanks and "/v1" are removed nothing is left of these addresses. They must not pass for
    // a server that is offline.
    for (const char* blank : {"", "  \t", "/v1"}) {
        auto r = chat(Engine{blank, "m"}, "s", "u", 1, QUICK);
        ASSERT_FALSE(r) << blank;
        EXPECT_NE(r.error(), "llmOffline");
        EXPECT_FALSE(r.error().empty());
        // The model list must give the very same text as the chat for the same address.
        EXPECT_EQ(models(blank, QUICK), fail(r.error())) << blank;
    }
    // A failed call releases the lock: the next one goes ahead.
    EXPECT_TRUE(MODEL.try_lock());
    // Given back at once, or the next chat in this process would wait forever.
    MODEL.unlock();
}

TEST(ChatClient, OneChatInFlightAtATime) {
    FakeOpenAi fake;
    // Each answer takes 300 ms, long enough for calls that start together to overlap at the server
    // if nothing holds them back.
    fake.on_chat_counting(FakeOpenAi::chat_answer("ok"), std::chrono::milliseconds(300));
    // The vector has its full size before the threads start and never grows, so the references
    // they hold stay valid. Each thread writes to its own element and needs no lock for it.
    std::vector<Result<std::string>> answers(3);
    std::vector<std::thread> threads;
    for (auto& a : answers)
        threads.emplace_back([&a, url = fake.base_url()] { a = chat(Engine{url, "m"}, "s", "u", 1); });
    // Joining first makes the answers complete before they are read.
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, "ok");
    EXPECT_EQ(fake.requests_to(FakeOpenAi::CHAT).size(), 3u);
    // Three requests arrived but never two at once, so the calls waited for one another instead of
    // failing.
    EXPECT_EQ(fake.most_at_once(), 1);
}

TEST(ChatClient, ModelList) {
    struct Case {
        const char* body;
        Result<std::vector<std::string>> want;
    };
    using V = std::vector<std::string>;
    // Ids that contain "embed" in any case are left out. The rest keep the server's order,
    // duplicates included. A single entry without a text id fails the whole list, even next to a
    // good one such as "a".
    const Case cases[] = {
        {R"({"data":[{"id":"A-Embed-1"},{"id":"text-embedding-3"},{"id":"chat-1"}]})", V{"chat-1"}},
        {R"({"object":"list","data":[{"id":"text-embedding-3-small"},{"id":"Llama-3-8B","owned_by":"me"},{"id":"nomic-EMBED-text"}]})",
         V{"Llama-3-8B"}},
        {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})", V{"b", "a", "b"}},
        {R"({"data":[]})", V{}},
        {R"({"data":[{"id":"a"},{"name":"b"}]})", fail("llmNotOpenAI")},
        {R"({"data":[{"id":7}]})", fail("llmNotOpenAI")},
        {R"({"models":[]})", fail("llmNotOpenAI")},
        {R"([{"id":"a"}])", fail("llmNotOpenAI")},
        {"not json", fail("llmNotOpenAI")},
    };
    FakeOpenAi fake;
    for (const Case& c : cases) {
        fake.on("GET", FakeOpenAi::MODELS, ScriptedReply::bytes(c.body, "application/json"));
        // The address already ends in "/v1" here and must lead to the same path as the bare one
        // used further down.
        EXPECT_EQ(models(fake.base_url() + "/v1", QUICK), c.want) << c.body;
    }
    fake.on("GET", FakeOpenAi::MODELS, ScriptedReply::status_only(404));
    // An HTTP error status has a text of its own, without a tag, and is kept apart from a reply in
    // the wrong form.
    EXPECT_EQ(models(fake.base_url(), QUICK), fail("404 Not Found from the server"));
    // The JSON would be acceptable if it arrived whole. The model list reports the broken body as
    // llmNotOpenAI, where the chat passes on the client's own text.
    fake.on("GET", FakeOpenAi::MODELS, FakeOpenAi::stalled_body(ScriptedReply::json(Json{{"data", Json::array()}})));
    EXPECT_EQ(models(fake.base_url(), QUICK), fail("llmNotOpenAI")) << "a body that cannot be read";
}

}  // namespace
}  // namespace kavrel::llm
