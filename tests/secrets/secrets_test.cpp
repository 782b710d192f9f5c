/*
 * Tests how secrets are kept by two back ends and by the store that joins them. The file back end
 * seals them in one data file with a key from another folder, and the other back end hands them to
 * a Secret Service keyring over the session bus. The store asks the service first and turns to the
 * file when the service misses or fails. For the keyring test a private bus and
 * gnome-keyring-daemon run in a temporary home, set up through environment variables, so that
 * session must exist before the service back end and the paths are made.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "secrets/secrets.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. It has to stand outside the namespaces to name the
// C library's variable.
extern char** environ;

namespace kavrel::secrets {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened reads as an empty string, not as an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every byte under the folder, to look for a value kept in the clear.
std::string everything_under(const fs::path& dir) {
    // The contents of the files are run together, so a temporary file left behind would be
    // searched too.
    std::string all;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) all += slurp(e.path());
    return all;
}

// The members are built in this order, since the paths need `home` and the back end needs the
// paths. They are destroyed in reverse, so the back end is gone before its folder is removed.
struct FileStore {
    TempDir home;
    fs::path data_dir = home / "data/com.kavrel.desktop";
    fs::path key_file = home / "config/com.kavrel.desktop/secrets.key";
    std::unique_ptr<SecretBackend> backend = make_file_backend(data_dir / "secrets.bin", key_file);
};

TEST(SecretFile, RoundTripsMissesDeletesAndKeepsNothingInTheClear) {
    FileStore s;
    // A name that is not stored is a success holding nullopt, not an error.
    EXPECT_EQ(s.backend->get("kavrel.opds.pass").value(), std::nullopt);
    ASSERT_TRUE(s.backend->set("kavrel.opds.pass", "correct horse battery").has_value());
    ASSERT_TRUE(s.backend->set("kavrel.suwayomi.pass", "ünïcode ✓ pass").has_value());
    EXPECT_EQ(s.backend->get("kavrel.opds.pass").value(), "correct horse battery");
    EXPECT_EQ(s.backend->get("kavrel.suwayomi.pass").value(), "ünïcode ✓ pass");
    EXPECT_EQ(s.backend->get("kavrel.other").value(), std::nullopt);

    // The names are looked for as well as the values: the data folder must not show in plain text
    // which secrets exist.
    std::string stored = everything_under(s.data_dir);
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_EQ(stored.find("kavrel.opds.pass"), std::string::npos);
    EXPECT_EQ(stored.find("ünïcode"), std::string::npos);

    // The key is the owner's alone and lives outside the data folder.
    struct stat st {};
    ASSERT_EQ(::stat(s.key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(s.key_file), 32u);
    EXPECT_FALSE(fs::exists(s.data_dir / "secrets.key"));
    EXPECT_EQ(stored.find(slurp(s.key_file)), std::string::npos);

    // A fresh nonce per write: the same content seals differently.
    std::string before = slurp(s.data_dir / "secrets.bin");
    ASSERT_TRUE(s.backend->set("kavrel.opds.pass", "correct horse battery").has_value());
    EXPECT_NE(slurp(s.data_dir / "secrets.bin"), before);

    ASSERT_TRUE(s.backend->remove("kavrel.opds.pass").has_value());
    // Removing a name that was not stored counts as success, so a caller need not look first.
    ASSERT_TRUE(s.backend->remove("kavrel.never.set").has_value());
    EXPECT_EQ(s.backend->get("kavrel.opds.pass").value(), std::nullopt);
    EXPECT_EQ(s.backend->get("kavrel.suwayomi.pass").value(), "ünïcode ✓ pass");
}

TEST(SecretFile, ALostOrDamagedKeyReadsAsNothingAndANewKeyTakesOver) {
    FileStore s;
    ASSERT_TRUE(s.backend->set("kavrel.opds.pass", "p1").has_value());
    // The same back end has to notice the loss, so it may not answer from a key or value
    // remembered since the set above.
    fs::remove(s.key_file);
    EXPECT_EQ(s.backend->get("kavrel.opds.pass").value(), std::nullopt);
    // The write must go through although the old contents can no longer be unsealed; the back end
    // starts over with a new key.
    ASSERT_TRUE(s.backend->set("kavrel.suwayomi.pass", "p2").has_value());
    EXPECT_EQ(s.backend->get("kavrel.suwayomi.pass").value(), "p2");

    // A flipped byte in the sealed file fails the tag check: nothing is read.
    auto file = s.data_dir / "secrets.bin";
    std::string bytes = slurp(file);
    // The exclusive or flips one bit of the middle byte, so the byte is certain to differ from
    // what was sealed.
    bytes[bytes.size() / 2] ^= 0x40;
    // The temporary stream is closed at the end of this statement, so the damaged bytes are in the
    // file before the next read.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(s.backend->get("kavrel.suwayomi.pass").value(), std::nullopt);
}

// With both in one folder, a copy of the data would carry its own key along. The write has to fail
// before a data file appears, not after.
TEST(SecretFile, RefusesAKeyBesideTheData) {
    TempDir home;
    auto backend = make_file_backend(home / "d/secrets.bin", home / "d/secrets.key");
    auto r = backend->set("kavrel.opds.pass", "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(fs::exists(home / "d/secrets.bin"));
}

// An in-memory stand-in for the Secret Service, to check how the two back ends combine.
class MemoryBackend : public SecretBackend {
public:
    std::map<std::string, std::string> items;
    // Makes get and set fail as if the service had gone away; remove works regardless.
    bool broken = false;
    Result<std::optional<std::string>> get(const std::string& n) override {
        if (broken) return fail("service gone");
        auto it = items.find(n);
        return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Status set(const std::string& n, const std::string& v) override {
        if (broken) return fail("service gone");
        items[n] = v;
        return {};
    }
    Status remove(const std::string& n) override {
        items.erase(n);
        return {};
    }
};

TEST(SecretStoreRules, PrefersTheServiceDropsTheFileCopyAndDeletesBoth) {
    FileStore s;
    auto service = std::make_unique<MemoryBackend>();
    // The raw pointers to both back ends are taken before their owners are moved into the store,
    // and they stay valid as long as the store lives.
    auto* svc = service.get();
    ASSERT_TRUE(s.backend->set("kavrel.opds.pass", "old file copy").has_value());
    auto* file = s.backend.get();
    SecretStore store(std::move(service), std::move(s.backend));

    EXPECT_EQ(store.get("kavrel.opds.pass").value(), "old file copy");  // the service misses
    ASSERT_TRUE(store.set("kavrel.opds.pass", "new").has_value());
    EXPECT_EQ(svc->items.at("kavrel.opds.pass"), "new");
    // A copy left in the file would come back as an outdated answer as soon as the service failed
    // or missed.
    EXPECT_EQ(file->get("kavrel.opds.pass").value(), std::nullopt);
    EXPECT_EQ(store.get("kavrel.opds.pass").value(), "new");

    svc->broken = true;  // the service fails: the file takes the write, reads fall back to it
    ASSERT_TRUE(store.set("kavrel.suwayomi.pass", "in file").has_value());
    EXPECT_EQ(store.get("kavrel.suwayomi.pass").value(), "in file");
    svc->broken = false;
    // Now both back ends hold the name with different values. If remove cleared only one of them,
    // the get after it would return the value of the other.
    svc->items["kavrel.suwayomi.pass"] = "in service";
    ASSERT_TRUE(store.remove("kavrel.suwayomi.pass").has_value());
    EXPECT_EQ(store.get("kavrel.suwayomi.pass").value(), std::nullopt);

    // No name, the prefix with nothing after it, another prefix, a wrong capital and a leading
    // space: the prefix must match exactly and be followed by something.
    for (const char* foreign : {"", "kavrel.", "other.key", "Kavrel.opds.pass", " kavrel.x"}) {
        EXPECT_FALSE(store.get(foreign).has_value()) << foreign;
        EXPECT_FALSE(store.set(foreign, "v").has_value()) << foreign;
        EXPECT_FALSE(store.remove(foreign).has_value()) << foreign;
    }
    EXPECT_EQ(store.get("other.key").error(), "Not a Kavrel secret name: other.key");
}

// A private session bus (no activation) with gnome-keyring-daemon unlocked from standard input.
class KeyringSession {
public:
    // Returns at the first step that fails and so leaves `keyring_` at -1, which started() reports
    // to the test.
    explicit KeyringSession(const TempDir& home) {
        auto config = home / "bus.conf";
        bus_path_ = (home / "bus").string();
        test::write_file(config, "<busconfig><type>session</type><listen>unix:path=" + bus_path_ +
                                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                     "<allow own=\"*\"/></policy></busconfig>");
        address_ = "unix:path=" + bus_path_;
        // These variables are set for the whole process and before the first spawn, because the
        // children inherit them.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        bus_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + config.string()}, -1);
        // The keyring has to find a bus to join, so it is started only once the socket of the bus
        // exists.
        if (!test::eventually([&] { return fs::exists(bus_path_); })) return;
        int in[2];
        // Close-on-exec, so the daemon sees the end of the password.
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        keyring_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0]);
        ::close(in[0]);
        // The 13 bytes are the password without its terminating zero. They fit in the pipe's
        // buffer, so the write does not wait for the daemon to read; closing this end afterwards
        // marks the end of its input.
        [[maybe_unused]] auto n = ::write(in[1], "test-password", 13);
        ::close(in[1]);
    }
    ~KeyringSession() {
        // The keyring is stopped first, while its bus is still running. Waiting for each child
        // keeps it from staying behind as a zombie.
        for (pid_t p : {keyring_, bus_}) {
            // The id is -1 for a program that was not started, and kill with -1 would signal every
            // process this user may signal.
            if (p <= 0) continue;
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
    }
    // Tells only that both programs were launched. Whether the keyring already answers on the bus
    // has to be waited for separately.
    bool started() const { return bus_ > 0 && keyring_ > 0; }

    // The keyring's own view, through secret-tool.
    std::string lookup(const std::string& name) const {
        std::string out;
        // Searches by the attribute `name`, so it finds only items that were stored with that
        // attribute. A miss prints nothing and gives an empty string.
        test::run("timeout 10 secret-tool lookup name " + name + " 2>/dev/null", &out);
        return out;
    }

private:
    static pid_t spawn(const std::vector<std::string>& argv, int stdin_fd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate at descriptor 0 does not inherit close-on-exec, so the child keeps the
        // pipe as its input while the originals close. A negative `stdin_fd` leaves the input as
        // inherited.
        if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        // posix_spawnp takes pointers to mutable characters but does not write through them. They
        // borrow from `argv`, which outlives the call.
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        // An error comes back as the return value and may leave `pid` undefined, so it is set to
        // -1 again for the destructor and started().
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    std::string bus_path_;
    std::string address_;
    pid_t bus_ = -1;
    pid_t keyring_ = -1;
};

TEST(SecretService, RoundTripsThroughGnomeKeyringAsSecretToolSeesIt) {
    TempDir home;
    // Declared after `home` and so destroyed before it: the daemons are stopped before their
    // folder is removed.
    KeyringSession session(home);
    ASSERT_TRUE(session.started());
    std::unique_ptr<SecretBackend> service;
    // The keyring needs a moment to appear on the bus, so the back end is made again and again
    // until it is not null, and the one that succeeds is kept.
    test::eventually([&] { return (service = make_secret_service_backend()) != nullptr; });
    ASSERT_TRUE(service) << "the keyring never appeared on the test's bus";

    // These paths lead into the temporary home, because the session has already set the XDG
    // variables.
    auto paths = secret_paths_from_env().value();
    SecretStore store(std::move(service), make_file_backend(paths.data_file, paths.key_file));
    EXPECT_EQ(store.get("kavrel.opds.pass").value(), std::nullopt);
    ASSERT_TRUE(store.set("kavrel.opds.pass", "s3cret value").has_value());
    EXPECT_EQ(store.get("kavrel.opds.pass").value(), "s3cret value");
    // A separate program reads the value back, so it must really be in the keyring and not just
    // remembered by the store.
    EXPECT_EQ(session.lookup("kavrel.opds.pass"), "s3cret value");
    // Nothing went to the file while the service took it.
    EXPECT_FALSE(fs::exists(paths.data_file));

    ASSERT_TRUE(store.remove("kavrel.opds.pass").has_value());
    EXPECT_EQ(store.get("kavrel.opds.pass").value(), std::nullopt);
    EXPECT_EQ(session.lookup("kavrel.opds.pass"), "");
}

TEST(SecretService, IsAbsentWithoutASessionBus) {
    // Without an address for the bus the result is a null pointer, the same answer that the
    // keyring test above keeps retrying on.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(make_secret_service_backend(), nullptr);
}

}  // namespace
}  // namespace kavrel::secrets
