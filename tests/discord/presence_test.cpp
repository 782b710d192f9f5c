// The IPC frame codec, the worker's timetable in simulated time, and one real run against a fake
// Discord peer on a Unix socket.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "discord/discord.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::discord {
namespace {

using namespace std::chrono_literals;

// The log facade reads KAVREL_LOG once, so it is set before any test runs: warnings on, the info
// level off.
const bool WARNINGS_ON = [] { return setenv("KAVREL_LOG", "warn", 1) == 0; }();

// Builds the 8 bytes before a payload, opcode then length, lowest byte first whatever the host's
// byte order: header(1, 7) is 01 00 00 00 07 00 00 00.
std::string header(std::uint32_t op, std::uint32_t len) {
    std::string h;
    for (std::uint32_t v : {op, len})
        for (int i = 0; i < 4; ++i) h.push_back(char((v >> (8 * i)) & 0xff));
    return h;
}

TEST(FrameCodec, Table) {
    EXPECT_EQ(encode_frame(1, Json{{"a", 1}}), header(1, 7) + R"({"a":1})");
    // The opcode and payload are compared only where ok is true, the error only where it is false.
    struct Case {
        std::string bytes;
        bool ok;
        std::uint32_t opcode;
        Json payload;
        std::string error;
    } cases[] = {
        {header(1, 7) + R"({"a":1})", true, 1, Json{{"a", 1}}, ""},
        {header(2, 3) + "x}{", true, 2, Json(), ""},  // not JSON reads as null
        {header(0, 0), true, 0, Json(), ""},
        {header(1, MAX_FRAME + 1), false, 0, {}, "oversized frame from Discord"},
        {header(1, 10) + "{}", false, 0, {}, "failed to fill whole buffer"},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The whole input is queued before anyone reads, which works on one thread because the
        // frames are tiny. The writing end is then closed, so a frame cut short meets the end of
        // the stream instead of blocking the read.
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        ::close(fds[1]);
        Conn conn(fds[0]);
        auto frame = conn.read();
        ASSERT_EQ(bool(frame), c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(frame->opcode, c.opcode);
            EXPECT_EQ(frame->payload, c.payload);
        } else {
            EXPECT_EQ(frame.error(), c.error);
        }
    }
}

// Key order is ignored at every depth, here even inside an object within an array, while the order
// of array elements and the type of a value still count.
TEST(SameJson, IgnoresKeyOrderOnly) {
    EXPECT_TRUE(same_json(Json::parse(R"({"a":1,"b":{"c":[1,{"x":1,"y":2}]}})"),
                          Json::parse(R"({"b":{"c":[1,{"y":2,"x":1}]},"a":1})")));
    EXPECT_FALSE(same_json(Json::parse(R"([1,2])"), Json::parse(R"([2,1])")));
    EXPECT_FALSE(same_json(Json::parse(R"({"a":1})"), Json::parse(R"({"a":"1"})")));
}

// Simulated time: messages arrive at scripted times, waits jump to their deadline.
struct Sim : Mailbox {
    // The clock starts at an arbitrary nonzero point and at() subtracts it, so the times in the
    // tests are seconds since the start. t is declared after t0 because it is initialised from it.
    Clock::time_point t0 = Clock::time_point{} + 1000s, t = t0;
    std::vector<std::pair<Clock::duration, Msg>> script;  // in time order
    std::size_t next = 0;
    Clock::duration end = 300s;
    Clock::time_point now() override { return t; }
    // A message due by the deadline wins over the timeout, even when both fall on the same
    // instant. Otherwise a deadline beyond the end answers Closed, which is how a run stops: with
    // an end of 50 s, a wait until 60.05 s closes the mailbox and leaves the clock where it was.
    Wake wait_until(Clock::time_point deadline) override {
        if (next < script.size() && t0 + script[next].first <= deadline) {
            // Keeps the clock from moving back when a message's scripted time has already passed.
            t = std::max(t, t0 + script[next].first);
            return script[next++].second;
        }
        if (deadline > t0 + end) return Closed{};
        t = deadline;
        return TimedOut{};
    }
    double at() const { return std::chrono::duration<double>(t - t0).count(); }
};

// The record outlives the single links, so attempts and writes add up across reconnections.
struct Peer {
    bool up = true;
    std::vector<double> attempts;
    std::vector<std::pair<double, Json>> writes;  // time, payload
    // Discord is gone from `quit_at` until `back_at` (seconds).
    std::optional<double> quit_at;
    // Far beyond the end of a run, so by default Discord does not come back.
    double back_at = 1e9;
    Sim* sim = nullptr;
};

struct FakeLink : Link {
    Peer& peer;
    bool alive;  // opened after Discord came back
    FakeLink(Peer& p, bool a) : peer(p), alive(a) {}
    // A link opened before the loss stays broken even after Discord returns. With a loss at 10 s
    // and a return at 30 s, a link from 0.05 s fails at 20 s and would still fail at 35 s. A
    // failed write is not recorded.
    Status write(std::uint32_t, const Json& payload) override {
        if (peer.quit_at && peer.sim->at() >= *peer.quit_at && !alive) return fail("Broken pipe");
        peer.writes.emplace_back(peer.sim->at(), payload);
        return {};
    }
    // Answers at once with a null event, so reading costs no simulated time and does not shift the
    // write times.
    Result<Frame> read() override { return Frame{1, Json{{"evt", nullptr}}}; }
};

// Set the script, the end and the peer first, then call go() once and look at the records; go()
// returns when the simulated mailbox closes.
struct SimRun {
    Sim sim;
    Peer peer;
    std::vector<bool> states;
    void go() {
        peer.sim = &sim;
        run_presence(
            sim,
            [this]() -> Result<std::unique_ptr<Link>> {
                // Noted before the outcome is decided, so refused attempts count too.
                peer.attempts.push_back(sim.at());
                // The outage includes quit_at but not back_at: an attempt exactly at back_at
                // connects.
                bool gone = peer.quit_at && sim.at() >= *peer.quit_at && sim.at() < peer.back_at;
                if (!peer.up || gone) return fail("Discord isn't running");
                return std::unique_ptr<Link>(new FakeLink(peer, peer.quit_at && sim.at() >= peer.back_at));
            },
            42, [this](bool on) { states.push_back(on); });
    }
    std::vector<double> write_times() const {
        std::vector<double> out;
        for (auto& [t, p] : peer.writes) out.push_back(t);
        return out;
    }
};

Json act(int n) { return Json{{"details", "page"}, {"n", n}}; }

// The size check comes first because the loop indexes both lists; it leaves only this helper when
// it fails.
void expect_times(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.001) << i;
}

TEST(PresenceTimetable, RepeatedActivityIsWrittenOnce) {
    SimRun r;
    r.sim.end = 50s;
    // The second message has the same content with its keys swapped and comes well after the first
    // write, so only the comparison of contents can hold it back. The run ends before the refresh
    // due at 60.05 s.
    r.sim.script = {{0s, act(1)}, {1s, Json{{"n", 1}, {"details", "page"}}}};
    r.go();
    expect_times(r.write_times(), {0.05});
    EXPECT_EQ(r.peer.writes[0].second.dump(),
              R"({"cmd":"SET_ACTIVITY","args":{"pid":42,"activity":{"details":"page","n":1}},"nonce":"kavrel-1"})");
    EXPECT_EQ(r.states, std::vector<bool>{true});
}

TEST(PresenceTimetable, BurstWritesTheLastOnce) {
    SimRun r;
    r.sim.end = 50s;
    for (int i = 0; i < 10; ++i) r.sim.script.push_back({std::chrono::milliseconds(4 * i), act(i)});
    r.go();
    ASSERT_EQ(r.peer.writes.size(), 1u);
    EXPECT_EQ(r.peer.writes[0].second["args"]["activity"], act(9));
    // The last message comes at 4 × 9 = 36 ms and restarts the 50 ms wait, so the write falls at
    // 86 ms. A wait counted from the first message would write at 50 ms.
    EXPECT_NEAR(r.peer.writes[0].first, 0.036 + 0.05, 0.001);
}

TEST(PresenceTimetable, SpacingRefreshAndClear) {
    SimRun r;
    r.sim.end = 130s;
    // A change 1 s after the first send goes out 4 s after it; then refreshes every 60 s; a clear
    // while connected sends a null activity, spaced 4 s after the refresh.
    r.sim.script = {{0s, act(1)}, {1050ms, act(2)}, {125s, Msg()}};
    r.go();
    expect_times(r.write_times(), {0.05, 4.05, 64.05, 124.05, 128.05});
    EXPECT_EQ(r.peer.writes[1].second["args"]["activity"], act(2));
    EXPECT_EQ(r.peer.writes[2].second["args"]["activity"], act(2));
    // The nonce counts refreshes as well as changes: this fourth write is the second refresh.
    EXPECT_EQ(r.peer.writes[3].second["nonce"], "kavrel-4");
    EXPECT_TRUE(r.peer.writes[4].second["args"]["activity"].is_null());
    // Changes, refreshes and the clear all go over the one connection.
    EXPECT_EQ(r.peer.attempts.size(), 1u);
}

TEST(PresenceTimetable, AttemptsWhileDiscordIsClosed) {
    SimRun r;
    r.peer.up = false;
    r.sim.end = 40s;
    r.sim.script = {{0s, act(1)}};
    r.go();
    // The first attempt follows the 50 ms wait and the others come 15 s apart; the next, at 45.05
    // s, lies past the end.
    expect_times(r.peer.attempts, {0.05, 15.05, 30.05});
    EXPECT_TRUE(r.peer.writes.empty());

    SimRun cleared;
    cleared.peer.up = false;
    cleared.sim.end = 40s;
    // The clear arrives 10 ms in, inside the 50 ms wait, so nothing is left to show and no
    // connection is tried.
    cleared.sim.script = {{0s, act(1)}, {10ms, Msg()}};
    cleared.go();
    EXPECT_TRUE(cleared.peer.attempts.empty());
}

TEST(PresenceTimetable, NoDiscordAndALostConnectionAreNoWarnings) {
    // An empty stderr proves something only if warnings would have been printed.
    ASSERT_TRUE(WARNINGS_ON);
    ::testing::internal::CaptureStderr();
    SimRun closed;
    closed.peer.up = false;
    closed.sim.end = 20s;
    closed.sim.script = {{0s, act(1)}};
    closed.go();
    SimRun lost;
    lost.sim.end = 30s;
    lost.peer.quit_at = 10;
    lost.sim.script = {{0s, act(1)}, {20s, act(2)}};
    lost.go();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // These counts show that both situations really occurred: attempts at 0.05 and 15.05 s in the
    // closed run, and a connection made and lost in the other.
    EXPECT_EQ(closed.peer.attempts.size(), 2u);
    EXPECT_EQ(lost.states, (std::vector<bool>{true, false}));
}

TEST(PresenceTimetable, LossRetriesAfterTwoSecondsWithANewNonce) {
    SimRun r;
    r.sim.end = 100s;
    r.peer.quit_at = 10;
    r.sim.script = {{0s, act(1)}, {20s, act(2)}};
    r.go();
    // The change at 20 s finds Discord gone: the write fails, then attempts 2 s later and every 15 s.
    expect_times(r.write_times(), {0.05});
    expect_times(r.peer.attempts, {0.05, 22.05, 37.05, 52.05, 67.05, 82.05, 97.05});
    // The loss is reported once; the failed attempts after it do not report false again.
    EXPECT_EQ(r.states, (std::vector<bool>{true, false}));

    // Discord back at 30 s: the attempt at 37.05 s connects and its first send carries nonce 1.
    SimRun back;
    back.sim.end = 50s;
    back.peer.quit_at = 10;
    back.peer.back_at = 30;
    back.sim.script = {{0s, act(1)}, {5s, act(2)}, {20s, act(3)}};
    back.go();
    // The change at 5 s waits only the usual 50 ms, since the 4 s spacing has passed. The third
    // write fails at 20.05 s, the attempt at 22.05 s still finds Discord gone, and the one at
    // 37.05 s succeeds.
    expect_times(back.write_times(), {0.05, 5.05, 37.05});
    EXPECT_EQ(back.peer.writes[1].second["nonce"], "kavrel-2");
    EXPECT_EQ(back.peer.writes[2].second["nonce"], "kavrel-1");
    // The activity whose write failed is kept and sent on the new connection without another
    // message.
    EXPECT_EQ(back.peer.writes[2].second["args"]["activity"], act(3));
}

// A fake Discord client listening on "discord-ipc-0" in its own runtime folder.
class FakeDiscord {
public:
    // Ready answers each frame, Refuse meets the first frame with a close, and Oversized answers
    // the handshake normally but later frames with a length above the limit.
    enum class Mode { Ready, Refuse, Oversized };
    FakeDiscord(const std::filesystem::path& dir, Mode mode) : mode_(mode) {
        path_ = (dir / "discord-ipc-0").string();
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        // Binding fails if the socket file already exists, and the destructor leaves it behind, so
        // a second peer in the same folder needs it removed first. Listening starts before the
        // constructor returns, so a client can connect straight away.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // Shutting down the listening socket wakes a thread still waiting in accept. A thread
        // serving a client ends when that client hangs up or stays silent too long, so declare
        // links after the peer to have them destroyed first.
        thread_.join();
    }
    // Returns a copy under the lock, because the server thread may still be adding frames.
    std::vector<Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    void serve() {
        // One connection is served per object; a negative result means the socket was shut down
        // before anyone came.
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Five seconds without data fail the read, so a silent client cannot hold up the
        // destructor for good.
        timeval t{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        Conn conn(c);
        while (auto frame = conn.read()) {
            {
                // Recorded before the answer goes out, so a client that has its answer can rely on
                // frames() holding what it sent.
                std::lock_guard lock(mutex_);
                frames_.push_back(*frame);
            }
            if (mode_ == Mode::Refuse) {
                (void)conn.write(OP_CLOSE, Json{{"code", 4000}, {"message", "Invalid Client ID"}});
                return;
            }
            if (mode_ == Mode::Oversized && frame->opcode == OP_FRAME) {
                // Only the header is sent, with no payload behind it: the reader has to refuse on
                // the length alone.
                std::string h = header(1, MAX_FRAME + 1);
                (void)::send(c, h.data(), h.size(), MSG_NOSIGNAL);
                continue;
            }
            (void)conn.write(OP_FRAME, Json{{"cmd", frame->opcode == 0 ? "DISPATCH" : "SET_ACTIVITY"},
                                            {"evt", frame->opcode == 0 ? Json("READY") : Json(nullptr)}});
        }
    }
    Mode mode_;
    std::string path_;
    int fd_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// Points every candidate folder at empty temporary ones, the runtime folder at `runtime`.
struct Env {
    static constexpr const char* NAMES[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
    // The folders are removed after the destructor's body has run, so the variables are restored
    // before the paths they named disappear.
    test::TempDir runtime, tmp, tmp2, tmp3;
    std::vector<std::optional<std::string>> saved;
    Env() {
        const test::TempDir* dirs[] = {&runtime, &tmp, &tmp2, &tmp3};
        for (int i = 0; i < 4; ++i) {
            const char* old = std::getenv(NAMES[i]);
            // The value is copied because setenv may invalidate the pointer, and nullopt keeps an
            // unset variable apart from an empty one.
            saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            setenv(NAMES[i], dirs[i]->path().c_str(), 1);
        }
    }
    ~Env() {
        for (int i = 0; i < 4; ++i) {
            if (saved[i]) setenv(NAMES[i], saved[i]->c_str(), 1);
            else unsetenv(NAMES[i]);
        }
    }
};

TEST(ConnectDiscord, HandshakeRefusalAndOversizedAnswer) {
    Env env;
    EXPECT_EQ(connect_discord("1").error(), "Discord isn't running");
    {
        FakeDiscord peer(env.runtime.path(), FakeDiscord::Mode::Refuse);
        EXPECT_EQ(connect_discord("1").error(), R"(Discord refused the handshake: {"code":4000,"message":"Invalid Client ID"})");
    }
    // Closing a Unix socket does not delete its file, and the next bind on that path would fail.
    std::filesystem::remove(env.runtime.path() / "discord-ipc-0");
    FakeDiscord peer(env.runtime.path(), FakeDiscord::Mode::Oversized);
    auto link = connect_discord("1234");
    ASSERT_TRUE(link) << link.error();
    // The write itself succeeds; the oversized answer shows only in the read that follows.
    ASSERT_TRUE((*link)->write(OP_FRAME, Json{{"cmd", "SET_ACTIVITY"}}));
    EXPECT_EQ((*link)->read().error(), "oversized frame from Discord");
    EXPECT_EQ(peer.frames().at(0).payload.dump(), R"({"v":1,"client_id":"1234"})");
}

// A "discord-ipc-0" served by another local user (nobody): a child process binds it, gives up root
// and listens, so the socket's peer is that user. Counts the bytes it is sent until it is stopped.
class ForeignDiscord {
public:
    explicit ForeignDiscord(const std::filesystem::path& dir) {
        // Closing the parent's end of stop tells the child to finish. The result pipe carries one
        // ready byte first, then the byte total as a long.
        int stop[2], result[2];
        EXPECT_EQ(::pipe(stop), 0);
        EXPECT_EQ(::pipe(result), 0);
        const std::string path = (dir / "discord-ipc-0").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(stop[1]);
            ::close(result[0]);
            // Does not return, so the child never runs on into the rest of the test.
            serve(path, stop[0], result[1]);
        }
        ::close(stop[0]);
        ::close(result[1]);
        stop_ = stop[1];
        result_ = result[0];
        // Listening once the child says so.
        char ready = 0;
        // If the child fails to set up, it exits and its end of the pipe closes, so this read
        // gives 0 and the test fails instead of hanging.
        EXPECT_EQ(::read(result_, &ready, 1), 1);
    }
    ~ForeignDiscord() {
        if (stop_ >= 0) (void)received();
    }
    // Stops the child; answers what it was sent.
    long received() {
        ::close(stop_);
        // Marks the child as stopped, so the destructor does not collect the result a second time.
        stop_ = -1;
        long total = -1;
        // A missing or partial total becomes -1, so a child that died cannot pass for one that was
        // sent nothing.
        if (::read(result_, &total, sizeof total) != ssize_t(sizeof total)) total = -1;
        ::close(result_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        return total;
    }

private:
    [[noreturn]] static void serve(const std::string& path, int stop, int result) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // The order matters: bind comes first, while root may still write to the folder, and the
        // group changes before the user, because the process may not change it once it has given
        // up root.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        char ready = 1;
        (void)!::write(result, &ready, 1);
        long total = 0;
        for (;;) {
            pollfd fds[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
            // Closing the other end of the stop pipe shows up in revents as a hang-up. The 30 s
            // limit ends a child that nobody contacts or stops.
            if (::poll(fds, 2, 30000) <= 0 || fds[0].revents) break;
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) continue;
            pollfd in{c, POLLIN, 0};
            char buf[512];
            ssize_t n = 0;
            // Whatever arrives before the caller hangs up (or a second passes).
            while (::poll(&in, 1, 1000) > 0 && (n = ::read(c, buf, sizeof buf)) > 0) total += n;
            ::close(c);
        }
        (void)!::write(result, &total, sizeof total);
        ::_exit(0);
    }
    pid_t pid_ = -1;
    int stop_ = -1;
    int result_ = -1;
};

TEST(ConnectDiscord, ASocketOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    Env env;
    {
        // The only socket is a stranger's in the shared temporary folder.
        ForeignDiscord stranger(env.tmp.path());
        EXPECT_EQ(connect_discord("1").error(), "Discord isn't running");
        // Not even the handshake, which carries the client id, may reach the stranger.
        EXPECT_EQ(stranger.received(), 0);
    }
    std::filesystem::remove(env.tmp.path() / "discord-ipc-0");
    // A stranger's socket earlier in the search order, the user's own later.
    ForeignDiscord stranger(env.tmp.path());
    // This folder is in TMP and the stranger's in TMPDIR, so passing over the first socket must
    // not end the search.
    FakeDiscord own(env.tmp2.path(), FakeDiscord::Mode::Ready);
    auto link = connect_discord("1234");
    ASSERT_TRUE(link) << link.error();
    EXPECT_EQ(own.frames().at(0).payload.dump(), R"({"v":1,"client_id":"1234"})");
    EXPECT_EQ(stranger.received(), 0);
}

// Real time and a real socket: the activity reaches the peer through the handshake.
struct RealChannel : Mailbox {
    // Guards q and closed. Change either under this lock and then notify cv, or the worker may
    // sleep on until its deadline.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Msg> q;
    bool closed = false;
    Clock::time_point now() override { return Clock::now(); }
    Wake wait_until(Clock::time_point deadline) override {
        std::unique_lock lock(m);
        if (!cv.wait_until(lock, deadline, [&] { return !q.empty() || closed; })) return TimedOut{};
        // Queued messages go out before Closed, so closing the channel does not drop them.
        if (!q.empty()) {
            Msg msg = q.front();
            q.pop_front();
            return msg;
        }
        return Closed{};
    }
};

TEST(PresenceWorker, SendsToAFakePeer) {
    Env env;
    FakeDiscord peer(env.runtime.path(), FakeDiscord::Mode::Ready);
    RealChannel channel;
    // Written on the worker's thread and read on the test's.
    std::atomic<bool> connected = false;
    std::thread worker([&] { run_presence(channel, [] { return connect_discord("99"); }, 7, [&](bool on) { connected = on; }); });
    {
        std::lock_guard lock(channel.m);
        channel.q.push_back(act(1));
    }
    channel.cv.notify_one();
    // The channel stays open until the connection is up, so that the shutdown cannot overtake the
    // connect.
    test::eventually([&] { return connected.load(); });
    {
        std::lock_guard lock(channel.m);
        channel.closed = true;
    }
    channel.cv.notify_one();
    // The worker's lambdas refer to locals of this test, so it must end before they go out of
    // scope.
    worker.join();
    // Closing the channel does not report a lost connection, so the flag stays true.
    EXPECT_TRUE(connected);
    auto frames = peer.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[1].opcode, 1u);
    // The handshake is frame 0 and takes no nonce; counting starts with the first activity.
    EXPECT_EQ(frames[1].payload["nonce"], "kavrel-1");
    EXPECT_EQ(frames[1].payload["args"]["activity"], act(1));
}

TEST(PresenceCommands, PlaceholderBuildIsNotConfigured) {
    test::TesthostProcess host;
    // Setting an activity without a configuration is answered with null, and the status below
    // stays unconnected.
    EXPECT_EQ(host.call("discord_presence_set", R"({"activity":{"details":"x"}})").body, "null");
    auto status = host.call("discord_presence_status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"configured":false,"connected":false})");
}

}  // namespace
}  // namespace kavrel::discord
