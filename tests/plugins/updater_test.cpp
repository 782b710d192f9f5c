// The updater plug-in against a loopback feed, with keys and signatures made by minisign itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "appconfig/deployment.h"
#include "lib/digest.h"
#include "lib/event_sink.h"
#include "plugins/minisign.h"
#include "plugins/route.h"
#include "plugins/updater_plugin.h"
#include "support/capture_sink.h"
#include "support/dispatch.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

// A key pair and signatures made with Debian's minisign, which the plug-in must accept as they are.
struct Signer {
    // Each sign() call reuses "file" and "file.sig" in this folder, so a signature lives on only
    // as the text that sign() returned, not on disk.
    test::TempDir dir;
    std::string public_file;  // the two-line key file

    Signer() {
        // -W makes a key without a password, so the command never stops to ask for one. The check
        // is an EXPECT because gtest's ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(test::run("minisign -G -W -q -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string() +
                            " >/dev/null 2>&1"),
                  0);
        public_file = test::read_file(dir / "key.pub");
    }
    // The setting carries the whole two-line key file in base64, comment line included, and not
    // just the key line. That keeps the line break out of the flag's value.
    std::string key_setting() const { return base64_encode(public_file); }
    // The ".minisig" text over `content`; `legacy` signs the file itself instead of its hash.
    // `trusted` replaces minisign's own trusted comment.
    std::string sign(std::string_view content, bool legacy = false, std::string_view trusted = "") {
        test::write_file(dir / "file", content);
        // The single quotes keep a comment with tabs, such as SIGNED_0_12, together as one shell
        // argument, so `trusted` must not contain an apostrophe. An empty `trusted` leaves out -t,
        // and minisign then writes its own comment.
        std::string comment = trusted.empty() ? "" : fmt::format("-t '{}' ", trusted);
        EXPECT_EQ(test::run("minisign -S -W -q " + std::string(legacy ? "-l " : "") + comment + "-s " +
                            (dir / "key.sec").string() + " -m " + (dir / "file").string() + " -x " +
                            (dir / "file.sig").string() + " </dev/null"),
                  0);
        return test::read_file(dir / "file.sig");
    }
};

// A loopback HTTP server that hands out one feed and one package. The handlers read `feed` and
// `package` at the moment of a request, on the server's threads and without a lock, so a test may
// change them between requests but not during one.
class FeedServer {
public:
    std::string feed;
    std::string package;
    // Atomic because the server's threads count while the test's thread reads.
    std::atomic<int> hits{0};

    FeedServer() {
        // Runs before a route is chosen, so feed requests, package requests and unknown paths all
        // count. Returning Unhandled lets the normal routing go on; any other answer would end the
        // request here.
        server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++hits;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(feed, "application/json");
        });
        server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        // Announces the whole package, sends half of it and drops the connection.
        server_.Get("/pkg-cut", [this](const httplib::Request&, httplib::Response& res) {
            // The provider is called again until the announced length is reached. With the
            // fixture's 300019 bytes the first call, at offset 0, sends 150009; the second call
            // starts at 150009 and returns false, which makes httplib give up on the response.
            res.set_content_provider(package.size(), "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         return sink.write(package.data(), package.size() / 2);
                                     });
        });
        // Binding happens here and not in the thread, so port_ is set before anyone can call
        // url(). The system picks a free port, which lets several test runs share a machine.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the loop runs would be lost and leave the thread listening for ever.
        EXPECT_TRUE(test::eventually([&] { return server_.is_running(); }));
    }
    ~FeedServer() {
        // The order matters: stop() ends the listening loop that join() waits for. Without the
        // join, destroying a running std::thread would terminate the process.
        server_.stop();
        thread_.join();
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// Builds a feed with a package for linux-x86_64 alone. The signature goes in as base64 of the
// whole ".minisig" text, which the feed reader is expected to decode again. The version is written
// as given, so callers can pass a "v" prefix or a version that is not newer.
std::string feed_of(std::string_view version, const std::string& url, const std::string& signature) {
    Json feed = {{"version", version},
                 {"pub_date", "2026-12-20T10:00:00Z"},
                 {"notes", "• Reader: faster page turns\n- Fixes"},
                 {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64_encode(signature)}}}}},
                 {"plugins", {{"quillbrook", "Catalogue updates now check every 30 minutes"}}}};
    return feed.dump();
}

// minisign's own fields and the version the release was signed as.
constexpr const char* SIGNED_0_12 = "timestamp:1766224800\tfile:kavrel\tversion:0.12.0";

// An empty argument is passed on as an empty setting, which NoEndpointOrKeyFetchesNothing uses to
// switch updates off. A failing ASSERT leaves just this helper; the calling test carries on.
void set_deployment(const std::string& endpoint, const std::string& key) {
    ASSERT_TRUE(set_deployment_from_flag("updaterEndpoint=" + endpoint));
    ASSERT_TRUE(set_deployment_from_flag("updaterPubkey=" + key));
}

TEST(Updater, VersionsCompareAsSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"0.11.0", "0.11.0", 0},   {"0.12.0", "0.11.0", 1},       {"0.11.1", "0.11.0", 1},
        {"0.10.9", "0.11.0", -1},  {"1.0.0", "0.99.99", 1},       {"0.12.0-beta.1", "0.12.0", -1},
        {"0.12.0-beta.2", "0.12.0-beta.10", -1}, {"0.12.0-alpha", "0.12.0-beta", -1}, {"0.11.0+build7", "0.11.0", 0},
    };
    // Number fields compare as numbers: beta.2 comes before beta.10, although as text "10" would
    // sort before "2". A pre-release ranks below its release, and build data after "+" does not
    // count, so 0.11.0+build7 equals 0.11.0.
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Text that is not a full version gives no result at all, rather than some order: a missing
    // third number, a letter, nothing, an empty pre-release or an empty field.
    for (const char* bad : {"0.11", "0.11.x", "", "0.11.0-", "1..0"}) EXPECT_FALSE(compare_versions(bad, "0.11.0")) << bad;
}

TEST(Updater, FeedOffersOnlyANewerVersion) {
    // Not a usable signature, and the reader still hands it back unchanged below: reading the feed
    // decodes the signature but does not verify it.
    std::string sig = "untrusted comment: x\nAAAA\ntrusted comment: y\nBBBB\n";
    // Two layers are checked here. The outer result says that the feed could be read, the inner
    // one whether it offers anything, so an older or equal version is a normal answer and not an
    // error. 0.11.0-rc.1 counts as older because a pre-release ranks below 0.11.0.
    for (const char* older : {"0.11.0", "0.10.3", "v0.11.0", "0.11.0-rc.1"}) {
        auto r = read_update_feed(feed_of(older, "https://x.invalid/p", sig), "0.11.0", "linux-x86_64");
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r) << older;
    }
    auto r = read_update_feed(feed_of("v0.12.0", "https://x.invalid/p", sig), "0.11.0", "linux-x86_64");
    ASSERT_TRUE(r && *r);
    // The "v" of the feed is dropped here, so later comparisons and messages work with the bare
    // number.
    EXPECT_EQ((*r)->version, "0.12.0");
    EXPECT_EQ((*r)->signature, sig);
    EXPECT_EQ((*r)->raw["plugins"]["quillbrook"], "Catalogue updates now check every 30 minutes");

    EXPECT_EQ(read_update_feed(feed_of("0.12.0", "u", sig), "0.11.0", "linux-aarch64").error(),
              "The update feed has no package for linux-aarch64");
    // A top level that is not an object, a version that does not parse, and a repeated key. The
    // repeated key is refused as invalid instead of letting one of the two versions win silently.
    for (std::string bad : {std::string("[]"), std::string(R"({"version":"soon","platforms":{}})"),
                            std::string(R"({"version":"0.12.0","version":"0.13.0","platforms":{}})")}) {
        auto e = read_update_feed(bad, "0.11.0", "linux-x86_64");
        ASSERT_FALSE(e) << bad;
        EXPECT_TRUE(e.error().starts_with("The update feed is not valid")) << e.error();
    }
}

TEST(Updater, SignaturesOfMinisign) {
    Signer signer, stranger;
    auto key = parse_minisign_key(signer.public_file);
    ASSERT_TRUE(key) << key.error();
    std::string package = "new program " + std::string(5000, 'x');
    EXPECT_TRUE(verify_minisign(*key, signer.sign(package), package));
    // The trusted comment is what both checks answer; the global signature needs no package.
    std::string versioned = signer.sign(package, false, SIGNED_0_12);
    EXPECT_EQ(verify_minisign(*key, versioned, package).value_or(""), SIGNED_0_12);
    EXPECT_EQ(signed_trusted_comment(*key, versioned).value_or(""), SIGNED_0_12);
    EXPECT_TRUE(verify_minisign(*key, signer.sign(package, /*legacy=*/true), package));

    std::string tampered = package;
    // Changes one byte and keeps the length, so only a check over the contents can notice. Both
    // signature kinds must catch it, the one over the hash and the legacy one over the file
    // itself.
    tampered[100] = 'y';
    EXPECT_EQ(verify_minisign(*key, signer.sign(package), tampered).error(), SIGNATURE_MISMATCH);
    EXPECT_EQ(verify_minisign(*key, signer.sign(package, true), tampered).error(), SIGNATURE_MISMATCH);
    // The stranger's signature is genuine for this very package, so the key is all that differs.
    // It gets a message of its own, apart from SIGNATURE_MISMATCH.
    EXPECT_EQ(verify_minisign(*key, stranger.sign(package), package).error(),
              "The update was signed with another key: the package was refused");
    // A trusted comment swapped under a valid signature is refused too.
    std::string sig = signer.sign(package);
    // The search starts after the first line because "untrusted comment: " itself contains
    // "trusted comment: " at index 2. From the start of the text it would hit that line, which no
    // signature covers, and the swap would prove nothing.
    auto at = sig.find("trusted comment: ", sig.find('\n'));
    std::string swapped = sig.substr(0, at) + "trusted comment: timestamp:0\tfile:other" + sig.substr(sig.find('\n', at));
    EXPECT_EQ(verify_minisign(*key, swapped, package).error(), SIGNATURE_MISMATCH);
    EXPECT_FALSE(verify_minisign(*key, "not a signature", package));
    EXPECT_FALSE(parse_minisign_key("untrusted comment: x\nRWQ=\n"));
}

// Runs the plug-in's commands from end to end: a feed on the loopback server, a check that yields
// a resource id, then an install over a target file in a temporary folder. SetUp() restores the
// deployment settings for each test, so a test may change them freely.
class UpdaterFlow : public ::testing::Test {
protected:
    Signer signer;
    FeedServer server;
    test::TempDir dir;
    // Built from `dir`, so it has to be declared after it: members are initialised in the order of
    // declaration.
    std::filesystem::path target = dir / "kavrel";
    std::shared_ptr<test::CaptureSink> sink = std::make_shared<test::CaptureSink>();

    void SetUp() override {
        server.package = "#!/bin/sh\necho new\n" + std::string(300000, 'z');
        test::write_file(target, "old program");
        // Points the install at the temporary file, whose contents "old program" tell the tests
        // whether it was replaced.
        set_update_target(target);
        set_deployment(server.url("/updates/latest.json"), signer.key_setting());
        set_event_sink(sink);
    }
    // Detaches the sink, so that events sent after this test do not land in it.
    void TearDown() override { set_event_sink(nullptr); }

    // Offers the package at `path` with `signature`; answers the update's resource id.
    std::uint32_t offer(const std::string& path, const std::string& signature, const std::string& version = "0.12.0") {
        // The feed has to be in place before the check, which fetches it. The url is on the
        // loopback server, for which plain http is accepted.
        server.feed = feed_of(version, server.url(path), signature);
        auto r = test::route("plugin:updater|check", Json::object());
        EXPECT_TRUE(r) << (r ? "" : r.error());
        Json record = test::json_of(r);
        EXPECT_EQ(record["version"], version);
        EXPECT_EQ(record["currentVersion"], "0.11.0");
        EXPECT_EQ(record["body"], "• Reader: faster page turns\n- Fixes");
        EXPECT_EQ(record["rawJson"]["version"], version);
        return record.value("rid", 0u);
    }
    bool only_target_in_folder() {
        int n = 0;
        // Counts everything beside the target, so a download or work file left in its folder makes
        // the answer false.
        for (auto& e : std::filesystem::directory_iterator(dir.path())) n += e.path() == target ? 0 : 1;
        return n == 0;
    }
};

TEST_F(UpdaterFlow, SignedPackageIsInstalledOverTheTarget) {
    auto rid = offer("/pkg", signer.sign(server.package, false, SIGNED_0_12));
    auto r = test::route("plugin:updater|download_and_install", {{"rid", rid}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(target), server.package);
    // The package arrives over HTTP as bare bytes without file permissions, so the install itself
    // has to make it executable.
    EXPECT_NE(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    EXPECT_TRUE(only_target_in_folder());

    std::vector<std::string> kinds;
    std::uint64_t progress = 0;
    for (const auto& e : sink->events()) {
        // The sink collects events of every name, so others are skipped before the payload is
        // read.
        if (e.name != "updater:download") continue;
        EXPECT_EQ(e.payload["rid"], rid);
        kinds.push_back(e.payload["event"]);
        if (kinds.back() == "Started") {
            EXPECT_EQ(e.payload["data"]["contentLength"], server.package.size());
        }
        if (kinds.back() == "Progress") progress += e.payload["data"]["chunkLength"].get<std::uint64_t>();
    }
    // At least one each of Started, Progress and Finished. The number of Progress events depends
    // on how the data arrives, so the test adds up their chunk lengths, which must come to exactly
    // the package size, 300019.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "Started");
    EXPECT_EQ(kinds.back(), "Finished");
    EXPECT_EQ(progress, server.package.size());
    // Closing the resource ends the life of the id: a further install with the same id must fail,
    // although the feed and the package are still being served.
    EXPECT_TRUE(test::route("plugin:resources|close", {{"rid", rid}}));
    EXPECT_FALSE(test::route("plugin:updater|download_and_install", {{"rid", rid}}));
}

TEST_F(UpdaterFlow, RefusedOrCutPackagesLeaveTheProgramWhole) {
    std::string good = signer.sign(server.package, false, SIGNED_0_12);
    Signer stranger;
    std::string tampered_package = server.package;
    // This altered copy is what gets signed in the first case, while the server keeps sending the
    // original. Index 10 is the "e" of "echo", right after the first line.
    tampered_package[10] = '!';
    struct Case {
        const char* name;
        std::string path;
        std::string signature;
        std::string error_start;
    } cases[] = {
        {"tampered", "/pkg", signer.sign(tampered_package, false, SIGNED_0_12), SIGNATURE_MISMATCH},
        {"foreign key", "/pkg", stranger.sign(server.package, false, SIGNED_0_12), "The update was signed with another key"},
        {"cut short", "/pkg-cut", good, "The update download was interrupted"},
        {"plain http elsewhere", "", good, "The update package address must be an https address"},
    };
    for (auto& c : cases) {
        std::uint32_t rid = 0;
        // An empty path marks the case that offer() cannot build, since offer() always points at
        // the loopback server. The check still hands out an id for this address; the refusal comes
        // with the install.
        if (c.path.empty()) {
            server.feed = feed_of("0.12.0", "http://updates.example/pkg", c.signature);
            rid = test::json_of(test::route("plugin:updater|check", Json::object())).value("rid", 0u);
        } else {
            rid = offer(c.path, c.signature);
        }
        auto r = test::route("plugin:updater|download_and_install", {{"rid", rid}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.name << ": " << r.error();
        // Checked after every refusal, the cut download included: the old program must be
        // untouched and nothing may be left beside it.
        EXPECT_EQ(test::read_file(target), "old program") << c.name;
        EXPECT_TRUE(only_target_in_folder()) << c.name;
    }
}

TEST_F(UpdaterFlow, NoEndpointOrKeyFetchesNothing) {
    server.feed = feed_of("0.12.0", server.url("/pkg"), signer.sign(server.package, false, SIGNED_0_12));
    // One of the two settings is empty in each round. An endpoint without a key is refused just
    // like a key without an endpoint, and with the same message.
    for (auto [endpoint, key] : {std::pair<std::string, std::string>{"", signer.key_setting()},
                                 {server.url("/updates/latest.json"), ""}}) {
        set_deployment(endpoint, key);
        auto r = test::route("plugin:updater|check", Json::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Updates are not set up in this build of Kavrel");
    }
    set_deployment("http://updates.example/latest.json", signer.key_setting());
    EXPECT_EQ(test::route("plugin:updater|check", Json::object()).error(),
              "The update feed address must be an https address");
    // None of the three checks so far has reached the loopback server. This has to be read before
    // the next check, which does fetch the feed.
    EXPECT_EQ(server.hits, 0);
    set_deployment(server.url("/updates/latest.json"), signer.key_setting());
    // The running version is offered again, so the answer is null and not an error. The unusable
    // signature "x" does not matter, because there is nothing to install.
    server.feed = feed_of("0.11.0", server.url("/pkg"), "x");
    EXPECT_EQ(test::json_of(test::route("plugin:updater|check", Json::object())), Json(nullptr));
}

// The feed is unsigned: a genuine older package offered under a newer number, or one signed
// without a version, is refused before it is fetched.
TEST_F(UpdaterFlow, OnlyTheSignedVersionIsInstalled) {
    struct Case {
        const char* name;
        const char* offered;
        std::string trusted;  // empty: minisign's own comment, which names no version
        std::string error;
    } cases[] = {
        {"rollback", "99.0.0", "timestamp:1700000000\tfile:kavrel\tversion:0.9.0",
         "The update package is signed as version 0.9.0, not 99.0.0: the package was refused"},
        {"bare older version", "0.12.0", "0.10.2",
         "The update package is signed as version 0.10.2, not 0.12.0: the package was refused"},
        {"no version", "0.12.0", "", "The update's signature names no version: the package was refused"},
        {"version in another field", "0.12.0", "file:version:0.12.0",
         "The update's signature names no version: the package was refused"},
    };
    // Every signature here is genuine and made with the right key over the package being served.
    // The trusted comment alone decides, so these refusals cannot come from a signature mismatch.
    for (const auto& c : cases) {
        auto rid = offer("/pkg", signer.sign(server.package, false, c.trusted), c.offered);
        // Read after offer(), because the check's own feed request counts as a hit. An equal count
        // after the install call shows that the package was not requested.
        const int hits = server.hits;
        auto r = test::route("plugin:updater|download_and_install", {{"rid", rid}});
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
        EXPECT_EQ(server.hits, hits) << c.name;
        EXPECT_EQ(test::read_file(target), "old program") << c.name;
        EXPECT_TRUE(only_target_in_folder()) << c.name;
    }
    // A comment that is just the version, as the release was signed.
    auto rid = offer("/pkg", signer.sign(server.package, false, "v0.12.0"));
    ASSERT_TRUE(test::route("plugin:updater|download_and_install", {{"rid", rid}}));
    EXPECT_EQ(test::read_file(target), server.package);
}

TEST(Updater, SignedVersionMustBeTheOfferAndNewer) {
    // A version is accepted if it equals the offer and is newer than the running 0.11.0. It may be
    // a "version:" field at any place between tabs, or the whole comment; "kavrel 0.12.0" is
    // neither.
    struct Case {
        const char* trusted;
        const char* offered;
        bool accepted;
    } cases[] = {
        {"version:0.12.0", "0.12.0", true},
        {"timestamp:1\tversion:0.12.0\tfile:k", "0.12.0", true},
        {"0.12.0-beta.2", "0.12.0-beta.2", true},
        {"version:0.12.0", "0.12.1", false},
        {"version:0.11.0", "0.11.0", false},   // the running version
        {"version:0.10.0", "0.10.0", false},   // older, should a feed ever offer it
        {"version:", "0.12.0", false},
        {"kavrel 0.12.0", "0.12.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_signed_version(c.trusted, c.offered, "0.11.0").has_value(), c.accepted) << c.trusted;
    // Here the signed version and the offer agree, so the first rule holds and the message comes
    // from the second one, that the version must be newer.
    EXPECT_EQ(check_signed_version("version:0.11.0", "0.11.0", "0.11.0").error(),
              "The update package is version 0.11.0, not newer than this Kavrel (0.11.0): the package was refused");
}

TEST(UpdaterInstall, UnwritableFolderHasItsOwnMessage) {
    test::TempDir dir;
    // Root passes permission checks, but nobody creates files in sysfs.
    std::filesystem::path folder = ::geteuid() == 0 ? std::filesystem::path("/sys") : dir / "locked";
    if (::geteuid() != 0) {
        std::filesystem::create_directories(folder);
        // Read and execute without write: the folder can be listed and entered, but no file can be
        // created in it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    auto r = install_package(folder / "kavrel", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Kavrel can't install the update: its folder {} is not writable", folder.string()));
    if (::geteuid() != 0) std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace kavrel
