// Two nodes on a private network: two network namespaces joined by a veth pair, each with its own
// D-Bus system bus, mDNS responder (bound to its veth end) and test host. Nothing leaves the machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "lib/json.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

using namespace std::chrono_literals;
using kavrel::test::run;
using kavrel::test::TempDir;

// Starts `command` with sh; the shell execs it, so the pid is the command's. Standard output goes
// to `out_fd` when given.
pid_t spawn(const std::string& command, int out_fd = -1) {
    // The child gets its output redirected before the exec, while the parent returns at once with
    // the pid, which must later go to end() to be reaped.
    pid_t pid = fork();
    if (pid == 0) {
        if (out_fd >= 0) dup2(out_fd, 1);
        int null = open("/dev/null", O_WRONLY);
        if (out_fd < 0) dup2(null, 1);
        dup2(null, 2);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    return pid;
}

// Asks with SIGTERM, polls for up to 100 x 20 ms = 2 seconds, then kills and waits, so no zombie
// is left. The guard matters because kill with 0 or -1 would signal a whole group of processes,
// and -1 is what a Side holds for a process never started.
void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Decodes avahi-browse's parsable escapes (\032 is a blank, \046 a dot, ...).
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash. stoi reads them as decimal despite a leading
        // zero, so "\032" gives 32, a blank; the index then moves past all four characters. Other
        // backslashes are copied as they are.
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            out += char(std::stoi(s.substr(i + 1, 3)));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One of the two simulated machines: its namespace, its end of the veth pair, its bus socket and
// the processes running there.
struct Side {
    std::string ns;
    std::string veth;
    std::string ip;
    std::string bus;
    pid_t dbus = -1;
    pid_t avahi = -1;
    pid_t host = -1;
    // The port the test host chose, filled in by start_host; call() needs it.
    int port = 0;
    std::vector<pid_t> publishers;

    // The variable sends D-Bus clients to this side's own bus, so the avahi tools talk to this
    // side's responder. ip, env and the shell each exec the next program, so the pid from spawn
    // ends up being the command's own.
    std::string in_ns(const std::string& command) const {
        return fmt::format("ip netns exec {} env DBUS_SYSTEM_BUS_ADDRESS=unix:path={} {}", ns, bus, command);
    }
    // Posts to the test host with curl from inside the namespace, because the host listens on that
    // namespace's loopback. A reply that is not JSON comes back as a JSON string, so a failed
    // assertion shows the raw text. The argument file is reused by each call on a side, so such
    // calls must not overlap.
    Json call(const std::string& name, const Json& args = Json::object()) const {
        // The arguments travel in a file: names may hold quotes.
        const auto body = std::filesystem::path(bus).parent_path() / (ns + "-args.json");
        kavrel::test::write_file(body, args.dump());
        std::string out;
        run(in_ns(fmt::format("curl -s --max-time 20 -X POST http://127.0.0.1:{}/ipc/{} --data-binary @{}", port, name,
                              body.string())),
            &out);
        auto j = Json::parse(out, nullptr, false);
        return j.is_discarded() ? Json(out) : j;
    }
    // avahi-publish keeps its record alive only while it runs, so the pid is kept until TearDown.
    void publish(const std::string& args) { publishers.push_back(spawn(in_ns("avahi-publish " + args))); }
};

// Builds the two machines in SetUp and takes them down in TearDown. When the environment does not
// allow it, SetUp records a reason and returns, and each test must then skip itself with
// SKIP_WITHOUT_NAMESPACES.
class TwoNamespaces : public ::testing::Test {
protected:
    TempDir dir;
    Side a, b;
    std::string skip_reason;

    void SetUp() override {
        if (geteuid() != 0) return skip("needs root to make network namespaces");
        if (run("command -v avahi-daemon avahi-browse avahi-publish dbus-daemon ip curl >/dev/null") != 0)
            return skip("avahi-daemon, avahi-utils, dbus-daemon, iproute2 or curl missing");
        // Puts the process id in the names so that parallel runs rarely collide, and keeps them
        // short: Linux allows 15 characters for an interface. Process 123456 gives the namespace
        // kvsh23456a and the interface kv23456a.
        const int id = getpid() % 100000;
        for (auto [s, tag, ip] : {std::tuple{&a, 'a', "10.77.0.1"}, {&b, 'b', "10.77.0.2"}}) {
            s->ns = fmt::format("kvsh{}{}", id, tag);
            s->veth = fmt::format("kv{}{}", id, tag);
            s->ip = ip;
            s->bus = (dir / fmt::format("bus-{}", tag)).string();
        }
        if (run(fmt::format("ip netns add {} && ip netns add {}", a.ns, b.ns)) != 0)
            return skip("network namespaces cannot be made here");
        // Set before the steps that can fail, since TearDown also runs after a fatal failure in
        // SetUp and must then delete the namespaces.
        made_namespaces = true;
        // The pair is created inside the first namespace with its peer placed in the second, so
        // neither end appears among the machine's own interfaces.
        const auto link = fmt::format("ip netns exec {} ip link add {} type veth peer name {} netns {}", a.ns, a.veth,
                                      b.veth, b.ns);
        ASSERT_EQ(run(link), 0);
        for (auto* s : {&a, &b}) {
            const auto& other = s == &a ? b : a;
            ASSERT_EQ(run(fmt::format("ip netns exec {0} sh -c 'ip addr add {1}/24 dev {2} && ip link set {2} up && "
                                      "ip link set lo up && ip route add default via {3}'",
                                      s->ns, s->ip, s->veth, other.ip)),
                      0);
            start_bus_and_responder(*s);
        }
        // The test hosts start only after both responders answer, so share_start finds a working
        // responder.
        for (auto* s : {&a, &b}) ASSERT_TRUE(wait_for_responder(*s)) << s->ns;
        start_host(a, "machine-a");
        start_host(b, "machine-b");
    }

    void TearDown() override {
        // Clients end before the services they use: publishers and host first, then the responder,
        // then the bus. The namespaces go last, and the semicolon lets the second be deleted even
        // if deleting the first fails.
        for (auto* s : {&a, &b}) {
            for (auto p : s->publishers) end(p);
            end(s->host);
            end(s->avahi);
            end(s->dbus);
        }
        if (made_namespaces) run(fmt::format("ip netns del {}; ip netns del {}", a.ns, b.ns));
    }

    // Only stores the reason. It returns void so that SetUp can leave with "return skip(...)".
    void skip(std::string reason) { skip_reason = std::move(reason); }

    // Starts the bus and then the responder, which registers its name on that bus. The policy lets
    // any user own names and send messages, which is enough for a private bus used by one test.
    void start_bus_and_responder(Side& s) {
        const auto conf = dir / (s.ns + "-bus.conf");
        kavrel::test::write_file(conf, fmt::format(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_type="method_call"/>
    <allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
)", s.bus));
        // Runs outside the network namespace. The socket is a file path, which a network namespace
        // does not hide, so both sides of the boundary can reach it.
        s.dbus = spawn(fmt::format("dbus-daemon --nofork --config-file={}", conf.string()));
        const auto avahi_conf = dir / (s.ns + "-avahi.conf");
        // The responder is tied to its veth end, which keeps its multicast traffic on the private
        // link.
        kavrel::test::write_file(avahi_conf, fmt::format("[server]\nhost-name={}\nuse-ipv4=yes\nuse-ipv6=yes\n"
                                                         "allow-interfaces={}\nenable-dbus=yes\n"
                                                         "[wide-area]\nenable-wide-area=no\n"
                                                         "[publish]\npublish-workstation=no\n",
                                                         s.ns, s.veth));
        // The responder connects to the bus as it starts, so the socket has to exist first.
        ASSERT_TRUE(kavrel::test::eventually([&] { return std::filesystem::exists(s.bus); })) << "no bus in " << s.ns;
        // Each responder gets a private run folder, so two of them can run on one machine.
        s.avahi = spawn(s.in_ns(fmt::format(
            "unshare -m sh -c 'mount --make-rprivate / && mkdir -p /run/avahi-daemon && "
            "mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon --no-chroot --no-drop-root -f {}'",
            avahi_conf.string())));
    }

    // avahi-browse fails while no responder answers on the bus, so its exit status serves as the
    // readiness check; -t makes it end after the current list.
    bool wait_for_responder(const Side& s) {
        return kavrel::test::eventually([&] { return run(s.in_ns("avahi-browse -at >/dev/null 2>&1")) == 0; });
    }

    // Starts the test host on a port chosen by the system and learns that port from the first line
    // it prints, read through a pipe. Each side has its own home and machine id, so the two nodes
    // share neither saved data nor device id.
    void start_host(Side& s, const std::string& machine) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const auto home = dir / (s.ns + "-home");
        s.host = spawn(s.in_ns(fmt::format("env HOME={0} XDG_DATA_HOME={0}/data XDG_CACHE_HOME={0}/cache {1} --port 0 "
                                           "--machine-id {2}",
                                           home.string(), KAVREL_TESTHOST_BIN, machine)),
                       fds[1]);
        // The parent's copy of the write end must be closed before reading. Otherwise fgets would
        // never see the end of the pipe if the host died without printing, and the test would
        // hang.
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        char line[256] = {0};
        ASSERT_TRUE(f && fgets(line, sizeof line, f)) << "test host in " << s.ns << " printed nothing";
        ASSERT_EQ(std::sscanf(line, "listening on 127.0.0.1:%d", &s.port), 1) << line;
        fclose(f);
    }

    // Waits until `side`'s peer list satisfies `pred`; the last list seen.
    template <class Pred>
    Json wait_peers(const Side& side, Pred pred) {
        // The list is returned even when the wait runs out, so callers have to check the condition
        // again. The predicate is only given arrays; an error reply counts as not ready.
        Json peers;
        kavrel::test::eventually([&] {
            peers = side.call("share_peers");
            return peers.is_array() && pred(peers);
        });
        return peers;
    }

    // The pointer refers into the given list, so that list must be kept in a variable for as long
    // as the result is used. Null means the id is not listed.
    static const Json* find(const Json& peers, const std::string& id) {
        for (const auto& p : peers)
            if (p["id"] == id) return &p;
        return nullptr;
    }

    bool made_namespaces = false;
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself.
#define SKIP_WITHOUT_NAMESPACES() \
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason

TEST_F(TwoNamespaces, NodesAdvertiseFindEachOtherAndLeaveWhenStopped) {
    SKIP_WITHOUT_NAMESPACES();
    // The dot and the apostrophe are deliberate: the advertised service name drops the dot, while
    // the name shown to peers must keep both.
    auto sa = a.call("share_start", {{"name", "Mr. Smith's PC"}, {"roots", Json::array()}});
    auto sb = b.call("share_start", {{"name", "Node B"}, {"roots", Json::array()}});
    ASSERT_EQ(sa["running"], true) << sa;
    ASSERT_EQ(sb["running"], true) << sb;
    EXPECT_EQ(sa["discovery"], true);
    EXPECT_NE(sa["tls_port"], 0);
    EXPECT_EQ(sa["urls"], Json::array({fmt::format("http://{}:{}/share", a.ip, sa["port"].get<int>())}));
    std::string digest;
    // Fetches the certificate the TLS port really presents and hashes its DER form. The piped echo
    // ends the input, so s_client closes instead of waiting.
    run(a.in_ns(fmt::format("sh -c 'echo | timeout 20 openssl s_client -connect 127.0.0.1:{} 2>/dev/null | "
                            "openssl x509 -outform DER | sha256sum'",
                            sa["tls_port"].get<int>())),
        &digest);
    // sha256sum prints 64 hex digits before the file name, so only these are compared.
    EXPECT_EQ(digest.substr(0, 64), sa["fingerprint"]) << "the certificate the status names";
    const std::string id_a = sa["id"], id_b = sb["id"];
    ASSERT_NE(id_a, id_b) << "two machine ids, two devices";

    auto on_a = wait_peers(a, [&](const Json& p) { return find(p, id_b) != nullptr; });
    auto on_b = wait_peers(b, [&](const Json& p) { return find(p, id_a) != nullptr; });
    ASSERT_TRUE(find(on_a, id_b)) << on_a;
    ASSERT_TRUE(find(on_b, id_a)) << on_b;
    const Json& b_seen = *find(on_a, id_b);
    EXPECT_EQ(b_seen["name"], "Node B");
    EXPECT_EQ(b_seen["addr"], fmt::format("{}:{}", b.ip, sb["port"].get<int>()));
    EXPECT_EQ(b_seen["secure"], true);
    EXPECT_EQ(b_seen["pull"], false);
    EXPECT_EQ(b_seen["version"], "0.11.0");
    EXPECT_EQ(find(on_b, id_a)->at("name"), "Mr. Smith's PC");
    EXPECT_FALSE(find(on_a, id_a)) << "a node never lists itself";

    // The advertisement as another program sees it.
    std::string browse;
    run(b.in_ns("avahi-browse -rpt _kavrel._tcp"), &browse);
    // The service name is the node's name without the dot, followed by the first six characters of
    // the id, which tell apart two nodes with the same name.
    const std::string instance = fmt::format("Mr Smith's PC ({})", id_a.substr(0, 6));
    bool seen = false;
    // Goes through the output line by line. Lines starting with "=;" are resolved services with
    // host, address, port and TXT data; others are passed over. A last line without a newline ends
    // the loop by moving pos to the end.
    for (std::size_t pos = 0; pos < browse.size();) {
        auto nl = browse.find('\n', pos);
        std::string line = unescape(browse.substr(pos, nl - pos));
        pos = nl == std::string::npos ? browse.size() : nl + 1;
        if (line.rfind("=;", 0) != 0 || line.find(";" + instance + ";") == std::string::npos) continue;
        seen = true;
        EXPECT_NE(line.find(fmt::format(";kavrel-{}.local;{};{};", id_a.substr(0, 12), a.ip, sa["port"].get<int>())),
                  std::string::npos)
            << line;
        // One string is searched for, so the TXT entries must be present with these values and
        // also in this order.
        const auto txt = fmt::format(R"("id={}" "name=Mr. Smith's PC" "platform=linux" "role=server" "v=1" "app=0.11.0" "tls={}" "fp={}")",
                                     id_a, sa["tls_port"].get<int>(), sa["fingerprint"].get<std::string>());
        EXPECT_NE(line.find(txt), std::string::npos) << line;
    }
    EXPECT_TRUE(seen) << browse;

    auto stopped = b.call("share_stop");
    EXPECT_EQ(stopped["running"], false);
    // The predicate is turned round: this waits for the stopped node to vanish from the other's
    // list.
    auto after = wait_peers(a, [&](const Json& p) { return find(p, id_b) == nullptr; });
    EXPECT_FALSE(find(after, id_b)) << after;
}

TEST_F(TwoNamespaces, CraftedServicesFollowTheTxtRules) {
    SKIP_WITHOUT_NAMESPACES();
    auto sa = a.call("share_start", {{"name", "Node A"}, {"roots", Json::array()}});
    ASSERT_EQ(sa["running"], true) << sa;
    const std::string fp_upper(64, 'A');
    // A pull peer is listed without an address and as not secure, although it gives a port and a
    // fingerprint.
    b.publish(fmt::format("-s Pully _kavrel._tcp 9001 id=pull1 name=Pully role=pull tls=4571 fp={}", fp_upper));
    // Carries the first node's own id from another host, so it must be taken for that node itself
    // and left out.
    b.publish(fmt::format("-s Mirror _kavrel._tcp 9002 id={} name=Mirror", sa["id"].get<std::string>()));
    b.publish("-s NoId _kavrel._tcp 9003 name=NoId");
    // 65536 is one more than a 16-bit port can hold, so the peer is listed but not secure. Having
    // no name entry, it gets the default name.
    b.publish(fmt::format("-s Nameless _kavrel._tcp 9004 id=noname1 tls=65536 fp={}", fp_upper));
    // The two link-local hosts need an address record of their own, which the services below name
    // with -H. The IPv4 one is expected in the list, the IPv6 one is not.
    b.publish("-a -R ll-host.local 169.254.3.4");
    b.publish("-s -H ll-host.local LinkLocal _kavrel._tcp 9005 id=ll1 name=LinkLocal");
    b.publish("-a -R v6-host.local fe80::1234");
    b.publish("-s -H v6-host.local V6only _kavrel._tcp 9006 id=v61 name=V6only");

    auto peers = wait_peers(a, [&](const Json& p) { return find(p, "pull1") && find(p, "noname1") && find(p, "ll1"); });
    ASSERT_TRUE(find(peers, "pull1") && find(peers, "noname1") && find(peers, "ll1")) << peers;
    EXPECT_EQ(find(peers, "pull1")->at("addr"), nullptr);
    EXPECT_EQ(find(peers, "pull1")->at("pull"), true);
    EXPECT_EQ(find(peers, "pull1")->at("secure"), false);
    EXPECT_EQ(find(peers, "noname1")->at("name"), "Kavrel");
    EXPECT_EQ(find(peers, "noname1")->at("secure"), false);
    EXPECT_EQ(find(peers, "noname1")->at("addr"), fmt::format("{}:9004", b.ip));
    EXPECT_EQ(find(peers, "ll1")->at("addr"), "169.254.3.4:9005");
    // Give the IPv6-only service the same time to show up, then check it never did.
    std::this_thread::sleep_for(6s);
    peers = a.call("share_peers");
    EXPECT_FALSE(find(peers, "v61")) << peers;
    EXPECT_FALSE(find(peers, sa["id"])) << "our own id from another host";
    // Six services were published; the copied id, the one without id and the IPv6-only one drop
    // out, leaving three.
    EXPECT_EQ(peers.size(), 3u) << peers;
}

}  // namespace
}  // namespace kavrel::share

namespace kavrel::share {
namespace {

TEST_F(TwoNamespaces, AVolumeSentToAPeerFoundOverMdnsArrives) {
    SKIP_WITHOUT_NAMESPACES();
    // The second node sends from shelf-b and the first receives into library-a, which the test
    // never creates, so the receiver has to make the folders.
    const auto library = dir / "library-a", shelf = dir / "shelf-b";
    const auto volume = shelf / "Blue Harbor" / "volumes cbz" / "Blue Harbor v01.cbz";
    kavrel::test::write_file(volume, std::string(600 * 1024, 'v'));
    auto sa = a.call("share_start", {{"name", "Node A"}, {"roots", {library.string()}}});
    auto sb = b.call("share_start", {{"name", "Node B"}, {"roots", {shelf.string()}}});
    ASSERT_EQ(sa["running"], true) << sa;
    ASSERT_EQ(sb["running"], true) << sb;
    const std::string id_a = sa["id"];
    auto on_b = wait_peers(b, [&](const Json& p) { return find(p, id_a) != nullptr; });
    ASSERT_TRUE(find(on_b, id_a)) << on_b;

    auto items = b.call("share_series_items", {{"path", (shelf / "Blue Harbor").string()}, {"title", "Blue Harbor"}});
    ASSERT_EQ(items.size(), 1u) << items;
    auto id = b.call("share_send", {{"peerId", id_a}, {"items", items}});
    ASSERT_TRUE(id.is_string()) << id;
    Json incoming;
    // The offer arrives some time after share_send returns, so the receiver's list is polled until
    // it has an entry.
    kavrel::test::eventually([&] { return !(incoming = a.call("share_incoming")).empty(); });
    ASSERT_EQ(incoming.size(), 1u) << incoming;
    EXPECT_EQ(a.call("share_respond", {{"id", incoming[0]["id"]}, {"accept", true}})["status"], "accepted");
    Json t;
    // Waits for the transfer to leave its three unfinished states rather than for "done", so a
    // failure ends the wait at once and shows in the assertion below.
    kavrel::test::eventually([&] {
        t = b.call("share_transfers");
        return t.size() == 1 && t[0]["status"] != "waiting" && t[0]["status"] != "sending" && t[0]["status"] != "preparing";
    });
    ASSERT_EQ(t.size(), 1u) << t;
    ASSERT_EQ(t[0]["status"], "done") << t;
    EXPECT_EQ(kavrel::test::read_file(library / "Blue Harbor" / "volumes cbz" / "Blue Harbor v01.cbz"),
              kavrel::test::read_file(volume));
}

}  // namespace
}  // namespace kavrel::share
