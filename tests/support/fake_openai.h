#pragma once
// A fake OpenAI-compatible chat and speech server (the paths under "/v1" the clients use) on the
// scripted fake server, plus the two kinds of unreachable server: a closed port and a listener
// whose connects hang.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "support/fake_suwayomi.h"

namespace kavrel::test {

class FakeOpenAi : public FakeSuwayomi {
public:
    static constexpr const char* CHAT = "/v1/chat/completions";
    static constexpr const char* MODELS = "/v1/models";
    static constexpr const char* VOICES = "/v1/audio/voices";
    static constexpr const char* SPEECH = "/v1/audio/speech";

    // A success reply carrying `content` as the first choice's message.
    static ScriptedReply chat_answer(const std::string& content);
    // The head (status and length) goes out, the body never does.
    static ScriptedReply stalled_body(ScriptedReply reply);
    // Nothing at all is sent until the server stops.
    static ScriptedReply no_head();

    // Chat requests are held for `hold` before `reply`, counting how many are inside at once.
    void on_chat_counting(ScriptedReply reply, std::chrono::milliseconds hold);
    int most_at_once() const { return most_.load(); }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> most_{0};
};

// A port on 127.0.0.1 that nothing listens on: connects are refused.
int closed_port();
// A port for a server the test starts itself: free on every address right now, and below the
// kernel's range for outgoing connections, so that no client socket of this busy machine (nor its
// TIME_WAIT) can hold it between this call and the server's bind. Nothing listens on it yet.
std::uint16_t listen_port();

// A listener with a backlog of none that never accepts and already holds one queued connection,
// so a further connect hangs until the client's connect time-out.
class HangingListener {
public:
    HangingListener();
    ~HangingListener();
    HangingListener(const HangingListener&) = delete;
    HangingListener& operator=(const HangingListener&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listen_fd_ = -1;
    int queued_fd_ = -1;
    int port_ = -1;
};

}  // namespace kavrel::test
