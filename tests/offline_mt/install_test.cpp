/*
 * Runs installs, status queries, translations and removals against a fake catalogue and a
 * temporary translator folder. The catalogue and its scripted replies are built once per process,
 * so a pair given a special reply keeps it and has to stay out of tests that need it to install.
 * SetUp resets the rest: cached engines, the folder on disk and the request log. Each model
 * repeats one fixed token, so a test installs a pair, translates a word and reads from the output
 * which model answered.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "catalogue_fixture.h"
#include "drovask/cache.h"
#include "http/service_addresses.h"
#include "model_writer.h"
#include "offline_mt/offline_mt.h"
#include "shared_dir.h"
#include "support/eventually.h"

namespace kavrel::offline_mt {
namespace {

namespace fs = std::filesystem;
using kavrel::test::ScriptedReply;
using test::dir;
using test::FakeCatalogue;
using test::LegShape;

// The fixed seed gives the same bytes for the same length on every call. Random bytes hardly
// compress, so a file made of them stays about as large when it is sent.
std::string noise(std::size_t n) {
    drovask::testing::Rng rng(7);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng.next());
    return s;
}

// A frame that declares more content than any model file may have.
std::string declared_bomb() {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 1);
    // One byte over the limit, the smallest content that must be refused.
    const std::size_t total = drovask::cache::MAX_DECODED + 1;
    // zstd writes the pledged size into the frame header, where a reader finds it before decoding.
    // It has to be set before the first compress call, and exactly this many bytes must follow or
    // ending the frame fails.
    ZSTD_CCtx_setPledgedSrcSize(c, total);
    // The same 1 MiB of zeros is fed again and again, so the full content is never in memory and
    // the frame stays small.
    std::string zeros(1 << 20, '\0'), out, buffer(ZSTD_CStreamOutSize(), '\0');
    for (std::size_t fed = 0; fed < total;) {
        std::size_t n = std::min(zeros.size(), total - fed);
        fed += n;
        ZSTD_inBuffer in{zeros.data(), n, 0};
        // Only the chunk that reaches the total may close the frame; the last one is usually
        // shorter than 1 MiB.
        ZSTD_EndDirective mode = fed == total ? ZSTD_e_end : ZSTD_e_continue;
        std::size_t left;
        // When ending, the return value counts bytes still to be flushed, so 0 means the frame is
        // complete. While continuing it is only a hint, so the loop watches the consumed input
        // instead.
        do {
            ZSTD_outBuffer ob{buffer.data(), buffer.size(), 0};
            left = ZSTD_compressStream2(c, &ob, &in, mode);
            out.append(buffer.data(), ob.pos);
        } while (mode == ZSTD_e_end ? left != 0 : in.pos < in.size);
    }
    ZSTD_freeCCtx(c);
    return out;
}

// The catalogue of this process: the first fetch keeps it for the run, as in the program.
FakeCatalogue& catalogue() {
    // Built by the first caller and never deleted, so the reference stays valid in every test.
    static FakeCatalogue* c = [] {
        auto* c = new FakeCatalogue();
        // Different winners tell the legs apart in translated text: ja-en gives "t5", en-fr gives
        // "t9".
        c->add_leg("ja", "en", LegShape{.winner = 5});
        c->add_leg("en", "fr", LegShape{.winner = 9});
        c->add("en", "fr", test::LegFile{"lex.bin", "lex", noise(3 << 20)});  // reports mid-way
        test::FileOptions no_hash;
        no_hash.hash = false;
        c->add_leg("en", "es", LegShape{}, no_hash);
        c->add_leg("en", "it", LegShape{});
        c->add_leg("en", "pl", LegShape{});
        c->add_leg("en", "ru", LegShape{});
        c->add_leg("en", "uk", LegShape{});
        c->add_leg("en", "nl", LegShape{.winner = 6});
        c->add_leg("en", "sv", LegShape{.winner = 7});
        c->add_leg("en", "cs", LegShape{.winner = 8});
        // Both files of this leg claim one byte, so the declared total is 2 however large they
        // are.
        test::FileOptions understated;
        understated.declared = 1;
        c->add_leg("en", "da", LegShape{}, understated);
        c->add_leg("en", "fi", LegShape{});
        c->publish();
        // A well-formed zstd frame with the wrong content: it unpacks without error, and only the
        // checksum can tell.
        c->serve("en", "it", "model.bin", ScriptedReply::bytes(test::zstd("another model"), "application/octet-stream"));
        // 100000 random bytes stay far longer than 1000 when compressed, so the cut falls in the
        // middle of the frame.
        ScriptedReply cut = ScriptedReply::bytes(test::zstd(noise(100000)), "application/octet-stream");
        cut.cut_after = 1000;
        c->serve("en", "ru", "model.bin", cut);
        c->serve("en", "uk", "model.bin", ScriptedReply::status_only(404));
        EXPECT_TRUE(http::set_service_address(http::OFFLINE_MT_CATALOGUE, c->catalogue_url()));
        EXPECT_TRUE(http::set_service_address(http::OFFLINE_MT_ATTACHMENTS, c->attachments_url()));
        return c;
    }();
    return *c;
}

// Collects progress reports under a lock, since the sink may be called from another thread. The
// sink points back at this object, which must therefore outlive the install; the tests read the
// list without the lock once the install has returned.
struct Events {
    std::mutex mutex;
    std::vector<Progress> list;
    std::function<void(const Progress&)> sink() {
        return [this](const Progress& p) {
            std::lock_guard lock(mutex);
            list.push_back(p);
        };
    }
};

bool same(const Progress& p, const char* phase, std::uint64_t done, std::uint64_t total) {
    return p.phase == phase && p.done == done && p.total == total;
}

struct InstallTest : ::testing::Test {
    void SetUp() override {
        // Comes first because it sets the service addresses, which must be in place before
        // anything fetches the catalogue.
        catalogue();
        // A cached engine goes on answering after its files are gone, so without this a test could
        // get translations from the models of an earlier one.
        forget_engines(std::nullopt);
        std::error_code ec;
        fs::remove_all(dir(), ec);
        catalogue().fake.clear_requests();
    }
    // Does not follow links, so a dangling link still counts as existing. An error other than "not
    // found" counts as existing too, so a check for absence cannot pass because of an unreadable
    // path.
    static bool exists(const fs::path& p) {
        std::error_code ec;
        return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
    }
};

TEST_F(InstallTest, InstallsWithProgressAndCheckedFiles) {
    Events events;
    auto r = install_with("en", "fr", events.sink());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, "installed");
    // Nothing is left to download, while the stored size must exceed 3 MiB because "lex.bin" alone
    // has that much.
    EXPECT_EQ(r->bytes, 0u);
    EXPECT_GT(r->stored, std::uint64_t(3 << 20));

    std::uint64_t total = catalogue().declared_total("en", "fr");
    ASSERT_GE(events.list.size(), 4u);
    EXPECT_TRUE(same(events.list.front(), "download", 0, total));
    EXPECT_TRUE(same(events.list.back(), "done", total, total));
    EXPECT_TRUE(same(events.list[events.list.size() - 2], "verify", total, total));
    bool mid_way = false;
    // Leaves out the first event and the last two, which were checked above: with five events only
    // 1 and 2 are looked at.
    for (std::size_t i = 1; i + 2 < events.list.size(); ++i) {
        EXPECT_EQ(events.list[i].phase, "download");
        mid_way |= events.list[i].done > 0 && events.list[i].done < total;
    }
    EXPECT_TRUE(mid_way) << "the 3 MiB file reports while it downloads";

    EXPECT_EQ(kavrel::test::read_file(dir() / "en-fr/VERSION"), "3.1");
    for (const char* name : {"model.bin", "vocab.spm", "lex.bin"}) {
        std::string on_disk = kavrel::test::read_file(dir() / "en-fr" / name);
        EXPECT_EQ(test::sha256sum(on_disk), test::sha256sum(catalogue().raw[FakeCatalogue::path_of("en", "fr", name)]))
            << name;
    }
    EXPECT_FALSE(exists(dir() / ".en-fr.new"));
    auto t = translate({"t2"}, "en", "fr");
    ASSERT_TRUE(t) << t.error();
    EXPECT_NE((*t)[0].find("t9"), std::string::npos);

    // Installed already, or no leg at all: nothing downloaded, two events.
    catalogue().fake.clear_requests();
    // "en-US" to "fr" is served by the installed en-fr leg, while "en" to "en-GB" stays within one
    // language and has no leg.
    for (auto [s, want] : {std::pair{"en-US", "installed"}, std::pair{"en", "unsupported"}}) {
        Events again;
        auto a = install_with(s, s == std::string("en") ? "en-GB" : "fr", again.sink());
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(a->status, want);
        ASSERT_EQ(again.list.size(), 2u);
        EXPECT_TRUE(same(again.list[0], "download", 0, 0));
        EXPECT_TRUE(same(again.list[1], "done", 0, 0));
    }
    EXPECT_EQ(catalogue().attachment_requests(), 0u);
}

// Japanese to Korean goes through English. The catalogue has ja-en but no en-ko, and both legs
// must be looked up before the first is fetched, or a useless half would be left on disk.
TEST_F(InstallTest, MissingSecondLegFailsBeforeAnyDownload) {
    auto r = install_with("ja", "ko", [](const Progress&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "There's no built-in model for en → ko.");
    EXPECT_EQ(catalogue().attachment_requests(), 0u);
    EXPECT_FALSE(exists(dir() / "ja-en"));
    EXPECT_FALSE(exists(dir() / ".ja-en.new"));
}

TEST_F(InstallTest, FailuresRemoveTheTemporaryFolder) {
    // Scripted here rather than in the shared catalogue, so the large frame is only built when
    // this test runs.
    catalogue().serve("en", "pl", "model.bin", ScriptedReply::bytes(declared_bomb(), "application/octet-stream"));
    const struct {
        const char* to;
        std::string message;  // empty: the client's own text
    } cases[] = {
        {"es", "No checksum for the model."},
        {"it", "The download was damaged (checksum mismatch). Try again."},
        {"pl", "The download was damaged (checksum mismatch). Try again."},
        {"ru", ""},
        {"uk", "The download failed (404 Not Found)."},
    };
    for (const auto& c : cases) {
        auto r = install_with("en", c.to, [](const Progress&) {});
        ASSERT_FALSE(r) << c.to;
        if (c.message.empty()) EXPECT_FALSE(r.error().empty());
        else EXPECT_EQ(r.error(), c.message) << c.to;
        // Neither the temporary nor the final folder may remain, whichever step failed.
        EXPECT_FALSE(exists(dir() / (std::string(".en-") + c.to + ".new"))) << c.to;
        EXPECT_FALSE(exists(dir() / (std::string("en-") + c.to))) << c.to;
    }
    EXPECT_EQ(catalogue().downloads("en", "es", "model.bin"), 1u) << "downloaded before the missing checksum is noticed";
}

TEST_F(InstallTest, FailedSecondLegKeepsTheFirstAndTheOldFolder) {
    kavrel::test::write_file(dir() / "en-it/old-file", "kept");  // an old folder without "VERSION"
    auto r = install_with("ja", "it", [](const Progress&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The download was damaged (checksum mismatch). Try again.");
    EXPECT_EQ(kavrel::test::read_file(dir() / "en-it/old-file"), "kept");
    EXPECT_FALSE(exists(dir() / ".en-it.new"));
    auto s = status("ja", "it");
    ASSERT_TRUE(s);
    // The ja-en leg was installed before en-it failed, so a new attempt has only en-it to fetch.
    EXPECT_EQ(s->status, "download");
    EXPECT_EQ(s->bytes, catalogue().declared_total("en", "it")) << "only the second leg is left to download";
    auto t = translate({"t2"}, "ja", "en");
    ASSERT_TRUE(t) << t.error();
    EXPECT_NE((*t)[0].find("t5"), std::string::npos);
}

// One pair starts with a leftover temporary folder, the other with a final folder that has no
// "VERSION" and so is not an installed leg. New files must replace the old content, not mix with
// it.
TEST_F(InstallTest, LeftoversAndStaleFoldersAreReplaced) {
    kavrel::test::write_file(dir() / ".en-nl.new/junk", "x");
    kavrel::test::write_file(dir() / "en-sv/stale", "x");
    ASSERT_TRUE(install_with("en", "nl", [](const Progress&) {}));
    ASSERT_TRUE(install_with("en", "sv", [](const Progress&) {}));
    EXPECT_FALSE(exists(dir() / ".en-nl.new"));
    EXPECT_FALSE(exists(dir() / "en-nl/junk"));
    EXPECT_FALSE(exists(dir() / "en-sv/stale"));
    EXPECT_FALSE(exists(dir() / ".en-sv.new"));
    EXPECT_TRUE(exists(dir() / "en-sv/model.bin"));
}

TEST_F(InstallTest, LargerThanDeclaredPassesTheTotal) {
    Events events;
    ASSERT_TRUE(install_with("en", "da", events.sink()));
    ASSERT_GE(events.list.size(), 3u);
    const Progress& verify = events.list[events.list.size() - 2];
    EXPECT_EQ(verify.phase, "verify");
    // Two files declared as one byte each. The done count follows the real bytes and is not capped
    // at the total.
    EXPECT_EQ(verify.total, 2u);
    EXPECT_GT(verify.done, verify.total);
}

TEST_F(InstallTest, OverlappingInstallsDownloadOnce) {
    // Each thread writes its own element, so no lock is needed, but the vector must not grow while
    // they hold references into it.
    std::vector<Result<Status>> results(2);
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r] { r = install_with("en", "cs", [](const Progress&) {}); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, "installed");
    }
    EXPECT_EQ(catalogue().downloads("en", "cs", "model.bin"), 1u);
    EXPECT_EQ(catalogue().downloads("en", "cs", "vocab.spm"), 1u);
}

TEST_F(InstallTest, RemovalWaitsForARunningInstall) {
    // Element 0 is "model.bin", built from the same shape as the catalogue's en-fi leg, so the
    // checksum still matches and only the timing differs.
    ScriptedReply slow = ScriptedReply::bytes(test::zstd(test::leg_files_of(LegShape{})[0].bytes), "application/octet-stream");
    slow.delay = std::chrono::milliseconds(400);
    catalogue().serve("en", "fi", "model.bin", slow);
    // Starts as a failure, so an install that never ran cannot pass for a finished one.
    Result<Status> installed = fail("not run");
    std::atomic<bool> install_done{false}, removed_after_install{false};
    std::thread installer([&] {
        installed = install_with("en", "fi", [](const Progress&) {});
        install_done = true;
    });
    // Once the download has started, the removal must wait for the install to finish.
    EXPECT_TRUE(kavrel::test::eventually([&] { return catalogue().downloads("en", "fi", "model.bin") > 0; }));
    ASSERT_TRUE(remove());
    removed_after_install = install_done.load();
    installer.join();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(removed_after_install);
    EXPECT_FALSE(exists(dir())) << "the removal came last and took everything";
}

TEST_F(InstallTest, BadCodesStayInsideTheFolder) {
    // Lies beside the translator folder, where a code with "../" could lead if it were used as a
    // path.
    fs::path canary = dir().parent_path() / "x";
    kavrel::test::write_file(canary / "VERSION", "canary");
    for (auto [s, t] : {std::pair{"zh-../../x", "en"}, std::pair{"en", "../x"}, std::pair{"x/..", "en"}}) {
        auto r = install_with(s, t, [](const Progress&) {});
        ASSERT_FALSE(r) << s << t;
        EXPECT_EQ(r.error().rfind("There's no built-in model for ", 0), 0u) << r.error();
        auto st = status(s, t);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->status, "unsupported");
    }
    EXPECT_EQ(kavrel::test::read_file(canary / "VERSION"), "canary");
    // "VERSION" is still the only entry, so nothing was written next to it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(canary), fs::directory_iterator()), 1);
    EXPECT_EQ(catalogue().attachment_requests(), 0u);
}

TEST_F(InstallTest, RemoveKeepsTheCatalogue) {
    ASSERT_TRUE(install_with("en", "nl", [](const Progress&) {}));
    ASSERT_TRUE(remove());
    EXPECT_FALSE(exists(dir()));
    auto s = status("en", "nl");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, "download");
    // The size still comes from the catalogue, though no file is left on disk.
    EXPECT_EQ(s->bytes, catalogue().declared_total("en", "nl"));
    EXPECT_EQ(s->stored, 0u);
    EXPECT_TRUE(remove()) << "nothing to remove is fine";
    EXPECT_EQ(translate({"t2"}, "en", "nl").error(), NOT_INSTALLED);
}

}  // namespace
}  // namespace kavrel::offline_mt
