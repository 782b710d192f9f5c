/*
 * Checks root probing, the port check and the mount refusal, partly by direct calls and partly as
 * JSON commands sent through a Dispatcher. Probing takes its statfs call and its blocking step as
 * parameters, so the tests pass in functions that report a chosen type, fail, throw or hang
 * without a real network mount. The port tests use real loopback sockets on ports picked by the
 * kernel. Command tests register the commands in a fresh table before the Dispatcher is built on
 * it, then compare the JSON answer or the error text.
 */
#include "netfs/netfs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace kavrel::netfs {
namespace {

using test::call_json;
using test::TempDir;

// The fake ignores the path and writes f_type even when rc is -1, so a caller that skipped the
// return code would take the folder for a network one.
StatfsFn statfs_reporting(std::uint64_t type, int rc = 0) {
    return [type, rc](const char*, struct statfs* st) {
        // The width of f_type depends on the platform. Where it has 64 bits, values such as
        // 0x1000006969 arrive with their high bits intact, which their cases need.
        st->f_type = static_cast<decltype(st->f_type)>(type);
        return rc;
    };
}

TEST(RootProbe, FileSystemKindsByMagic) {
    TempDir dir;
    struct Case {
        std::uint64_t type;
        const char* fs;
    };
    const Case cases[] = {
        {0x517B, "smb"},
        {0xFE534D42, "smb2"},
        {0xFF534D42, "cifs"},
        {0xFFFFFFFFFF534D42ull, "cifs"},  // sign-extended type word: only the low 32 bits count
        {0x6969, "nfs"},
        {0x65735546, "fuse"},
        {0xEF53, ""},        // ext4
        {0x01021994, ""},    // tmpfs
        {0x1000006969, "nfs"},  // bits above the low 32 are ignored
    };
    for (const auto& c : cases) {
        // The folder has to exist: a missing root is reported offline before statfs is asked, and
        // the type would never be looked at.
        auto info = probe_blocking(dir.path().string(), statfs_reporting(c.type));
        const std::string want = c.fs;
        EXPECT_EQ(info.fs, want) << std::hex << c.type;
        EXPECT_EQ(info.network, !want.empty()) << std::hex << c.type;
        EXPECT_TRUE(info.online);
        EXPECT_EQ(info.path, dir.path().string());
    }
}

TEST(RootProbe, OfflineAndFailingRoots) {
    TempDir dir;
    test::write_file(dir / "file.txt", "x");
    int calls = 0;
    // Reports NFS with success, so a root that got this far would show up both in the count and as
    // "nfs" in the result.
    StatfsFn counting = [&calls](const char*, struct statfs* st) {
        ++calls;
        st->f_type = 0x6969;
        return 0;
    };
    // A missing root and a plain file are offline; statfs is never asked about them.
    for (std::string root : {(dir / "missing").string(), (dir / "file.txt").string(), std::string()}) {
        EXPECT_EQ(probe_blocking(root, counting), (RootInfo{root, false, false, ""})) << root;
    }
    EXPECT_EQ(calls, 0);

    // A failing statfs on a folder: online, but not known to be on a network.
    EXPECT_EQ(probe_blocking(dir.path().string(), statfs_reporting(0x6969, -1)),
              (RootInfo{dir.path().string(), false, true, ""}));

    // The real call on a local temporary folder, reached through a symbolic link.
    std::filesystem::create_directory_symlink(dir.path(), dir / "link");
    // The answer keeps the path of the link as asked, while the online flag comes from the folder
    // behind it.
    const auto link = (dir / "link").string();
    EXPECT_EQ(probe_blocking(link), (RootInfo{link, false, true, ""}));
    EXPECT_EQ(probe(link), (RootInfo{link, false, true, ""}));
}

// A blocking probe that hangs until the test lets it go (so no thread outlives the test for long).
struct Gate {
    // The mutex guards open. The counter is atomic because probes raise it before they take the
    // lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};

    BlockingProbeFn hanging() {
        return [this](const std::string&) -> RootInfo {
            ++entered;
            std::unique_lock lock(mutex);
            // The condition is tested before sleeping, so a probe that arrives after release()
            // returns at once instead of waiting for a notification that has already gone out.
            cv.wait(lock, [this] { return open; });
            return RootInfo{"late", false, true, ""};
        };
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            // Set under the mutex, so a waiter that has just seen false can't miss the
            // notification on its way to sleep.
            open = true;
        }
        cv.notify_all();
    }
};

TEST(RootProbe, HangingRootIsTakenForUnreachableNetworkRoot) {
    auto gate = std::make_shared<Gate>();
    // The lambda holds the shared pointer by value, so a copy kept by a late probe keeps the Gate
    // alive after the test's own pointer is gone. A reference would leave that probe on a
    // destroyed mutex.
    auto hang = [gate](const std::string& r) { return gate->hanging()(r); };
    // No answer in time is read as a network root that is offline; fs stays empty because the type
    // was never learned.
    EXPECT_EQ(probe("/mnt/gone", hang), (RootInfo{"/mnt/gone", true, false, ""}));

    // Several hanging roots are probed at the same time: one after another would take 20 s.
    const std::vector<std::string> roots = {"/a", "/b", "/c", "/d", "/e"};
    const auto start = std::chrono::steady_clock::now();
    auto infos = library_root_info(roots, hang);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(infos.size(), roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(infos[i], (RootInfo{roots[i], true, false, ""}));
    // Side by side the five waits overlap to about 4 s, so 15 s leaves room for a slow machine and
    // still tells the two ways apart.
    EXPECT_LT(took, std::chrono::seconds(15));
    // One probe for "/mnt/gone" and five for the list.
    EXPECT_EQ(gate->entered.load(), 6);
    // Has to follow the checks: released earlier, the probes could answer "late" before the time
    // limit.
    gate->release();
}

TEST(RootProbe, ProbeThatFailsCountsAsNoAnswer) {
    // The thread ends without an answer: no need to wait out the 4 s.
    auto throwing = [](const std::string&) -> RootInfo { throw std::runtime_error("boom"); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe("/x", throwing), (RootInfo{"/x", true, false, ""}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, PROBE_TIMEOUT);
}

TEST(RootProbe, LibraryRootInfoCommand) {
    TempDir dir;
    CommandTable table;
    register_netfs_commands(table);
    Dispatcher d(table, Runtime::instance());
    const auto root = dir.path().string();
    const auto missing = (dir / "missing").string();

    EXPECT_EQ(test::json_of(call_json(d, "library_root_info", {{"roots", Json::array()}})), Json::array());
    // The root is given twice: repeats are not merged, and the answer keeps the order asked.
    auto o = call_json(d, "library_root_info", {{"roots", {root, missing, root}}});
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(test::json_of(o), Json::parse(fmt::format(
                                    R"([{{"path":{0},"network":false,"online":true,"fs":""}},
                                        {{"path":{1},"network":false,"online":false,"fs":""}},
                                        {{"path":{0},"network":false,"online":true,"fs":""}}])",
                                    Json(root).dump(), Json(missing).dump())));

    o = call_json(d, "library_root_info", {{"roots", "/x"}});
    ASSERT_FALSE(o.has_value());
    EXPECT_TRUE(o.error().starts_with("invalid args `roots` for command `library_root_info`: ")) << o.error();
}

// A loopback listener on a port of the system's choosing.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;

    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 from the zero initialisation, which asks the kernel for a free one;
        // getsockname reads back its choice.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Once the socket listens, the kernel completes connections by itself, so no accept is
        // needed for a port to count as open.
        EXPECT_EQ(::listen(fd, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        // Lets the destructor run after an explicit close() without closing a descriptor number
        // that may by then belong to something else.
        fd = -1;
    }
};

TEST(PortCheck, LoopbackPorts) {
    // The three are bound at the same time, so their ports differ.
    Listener open_a, open_b, closed;
    closed.close();  // nobody listens there any more: refused at once
    EXPECT_TRUE(port_open("127.0.0.1", open_a.port));
    EXPECT_FALSE(port_open("127.0.0.1", closed.port));

    // Ten ports given: the first eight are checked, in order, a repeated one twice.
    const std::vector<std::uint16_t> ports = {open_a.port, closed.port, open_b.port, open_a.port, closed.port,
                                              open_b.port, closed.port, open_a.port, open_b.port, open_b.port};
    auto checks = net_check_ports("127.0.0.1", ports);
    // Indexes 8 and 9, both open_b, are cut off.
    ASSERT_EQ(checks.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(checks[i].port, ports[i]);
        EXPECT_EQ(checks[i].open, ports[i] != closed.port) << i;
    }
    EXPECT_TRUE(net_check_ports("127.0.0.1", {}).empty());
}

TEST(PortCheck, Command) {
    Listener l;
    CommandTable table;
    register_netfs_commands(table);
    Dispatcher d(table, Runtime::instance());
    auto o = call_json(d, "net_check_ports", {{"host", "127.0.0.1"}, {"ports", {l.port}}});
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(test::json_of(o), Json::parse(fmt::format(R"([{{"port":{},"open":true}}])", l.port)));

    // Neither value fits 16 bits. They are refused, not wrapped: 70000 would otherwise become port
    // 4464.
    for (const char* bad : {R"({"host":"127.0.0.1","ports":[70000]})", R"({"host":"127.0.0.1","ports":[-1]})"}) {
        o = call_json(d, "net_check_ports", Json::parse(bad));
        ASSERT_FALSE(o.has_value());
        EXPECT_TRUE(o.error().starts_with("invalid args `ports` for command `net_check_ports`: ")) << o.error();
    }
}

TEST(NetMount, AlwaysRefusesAfterCheckingTheUser) {
    const std::string user_msg = "The user name can only have letters, numbers and . _ @ -";
    const std::string mount_msg =
        "Connect the share from your file manager (or fstab), then add it with \"Folder on this computer\".";
    CommandTable table;
    register_netfs_commands(table);
    Dispatcher d(table, Runtime::instance());
    struct Case {
        Json args;
        std::string error;
    };
    // The rows show the order of checks: a missing url fails first, then the user name is looked
    // at, and what passes still gets the mount message. The url's content plays no part, as "" and
    // "x" show. Blanks around the name are trimmed and a blank name counts as none; 128 letters
    // pass and 129 don't.
    const std::vector<Case> cases = {
        {{{"url", "smb://nas/share"}}, mount_msg},
        {{{"url", "smb://nas/share"}, {"user", nullptr}}, mount_msg},
        {{{"url", "smb://nas/share"}, {"user", "   "}}, mount_msg},
        {{{"url", "smb://nas/share"}, {"user", "\u00a0\t\u3000"}}, mount_msg},  // Unicode blanks only
        {{{"url", ""}, {"user", " a.B_9@x-z "}}, mount_msg},
        {{{"url", "x"}, {"user", std::string(128, 'a')}}, mount_msg},
        {{{"url", "x"}, {"user", std::string(129, 'a')}}, user_msg},
        {{{"url", "x"}, {"user", "jo hn"}}, user_msg},
        {{{"url", "x"}, {"user", "john;rm"}}, user_msg},
        {{{"url", "x"}, {"user", "jöhn"}}, user_msg},
        {{{"user", "john"}}, "invalid args `url` for command `net_mount`: command net_mount missing required key url"},
    };
    for (const auto& c : cases) {
        auto o = call_json(d, "net_mount", c.args);
        ASSERT_FALSE(o.has_value()) << c.args.dump();
        EXPECT_EQ(o.error(), c.error) << c.args.dump();
    }
}

}  // namespace
}  // namespace kavrel::netfs
