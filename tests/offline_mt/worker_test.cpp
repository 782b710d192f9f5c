#include "offline_mt/worker.h"

#include <gtest/gtest.h>

#include "leg_fixture.h"
#include "shared_dir.h"
#include "offline_mt/folder.h"
#include "support/temp_dir.h"

namespace kavrel::offline_mt {
namespace {

namespace fs = std::filesystem;
using test::LegShape;
using Texts = std::vector<std::string>;

using test::dir;

struct WorkerTest : ::testing::Test {
    void SetUp() override {
        forget_engines(std::nullopt);  // also starts the worker, which acknowledges at once
        std::error_code ec;
        fs::remove_all(dir(), ec);
    }
    static void leg(const std::string& name, const LegShape& shape) {
        fs::remove_all(dir() / name);
        test::write_leg(dir() / name, shape);
    }
    static std::string run(const std::string& from, const std::string& to, const std::string& text) {
        auto r = translate({text}, from, to);
        EXPECT_TRUE(r) << r.error();
        return r ? (*r)[0] : "<failed>";
    }
};

TEST_F(WorkerTest, OneNamedThreadAndNothingToDo) {
    int named = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        named += kavrel::test::read_file(task.path() / "comm") == "offline-mt\n";
    EXPECT_EQ(named, 1);

    EXPECT_EQ(*translate({"", "  "}, "en", "en-US"), (Texts{"", "  "}));
    EXPECT_EQ(*translate({}, "ja", "fr"), Texts{});
    EXPECT_EQ(translate({"t2"}, "ja", "fr").error(), NOT_INSTALLED);
}

TEST_F(WorkerTest, ThroughEnglishEqualsBothEnginesByHand) {
    LegShape ja_en{.winner = 5}, en_fr{.winner = 9};
    leg("ja-en", ja_en);
    leg("en-fr", en_fr);
    auto first = test::engine_of(ja_en);
    auto second = test::engine_of(en_fr);
    Texts texts = {"t2 t3", " t4? t6! ", "", "  "};
    auto r = translate(texts, "ja", "fr");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        std::string want = test::by_hand(second, test::by_hand(first, texts[i]));
        EXPECT_EQ((*r)[i], want);
        EXPECT_NE(want.find("t9"), std::string::npos);
    }
    EXPECT_EQ((*r)[2], "");
    EXPECT_EQ((*r)[3], "");
}

TEST_F(WorkerTest, LeastRecentlyUsedLegIsEvicted) {
    // A cached leg keeps its old output when its files change; an evicted one loads the new files.
    for (int i = 1; i <= 5; ++i) leg("en-l" + std::to_string(i), LegShape{.winner = std::uint32_t(10 + i)});
    for (int i = 1; i <= 4; ++i) run("en", "l" + std::to_string(i), "t2");
    run("en", "l1", "t2");  // l1 is now the most recently used, l2 the least
    run("en", "l5", "t2");  // evicts l2
    leg("en-l1", LegShape{.winner = 20});
    leg("en-l2", LegShape{.winner = 20});
    EXPECT_NE(run("en", "l1", "t2").find("t11"), std::string::npos) << "l1 stayed cached";
    EXPECT_NE(run("en", "l2", "t2").find("t20"), std::string::npos) << "l2 was evicted and loaded afresh";

    forget_engines(Leg{"en", "l1"});
    EXPECT_NE(run("en", "l1", "t2").find("t20"), std::string::npos) << "a forgotten leg loads its new files";
}

TEST_F(WorkerTest, MissingSecondLegKeepsTheFirstCached) {
    leg("ja-en", LegShape{.winner = 5});
    EXPECT_EQ(translate({"t2"}, "ja", "fr").error(), NOT_INSTALLED);
    leg("ja-en", LegShape{.winner = 6});
    EXPECT_NE(run("ja", "en", "t2").find("t5"), std::string::npos);
}

TEST_F(WorkerTest, FolderContents) {
    // Separate vocabularies: loaded, translated like the engine built by hand.
    LegShape separate{.winner = 8, .separate_vocab = true};
    leg("en-sv", separate);
    EXPECT_EQ(run("en", "sv", "t2 t3"), test::by_hand(test::engine_of(separate), "t2 t3"));

    // A shortlist restricts the output; one that cannot be read is silently left out.
    leg("en-da", LegShape{.winner = 8, .lex = true});
    EXPECT_NE(run("en", "da", "t2").find("t7"), std::string::npos);
    fs::remove_all(dir() / "en-nb");
    test::write_leg(dir() / "en-nb", LegShape{.winner = 8});
    fs::create_directory(dir() / "en-nb" / "lex.bin");  // cannot be read as a file
    EXPECT_NE(run("en", "nb", "t2").find("t8"), std::string::npos);

    // No "VERSION", no "model." file, no usable vocabulary: not installed.
    leg("en-a", LegShape{});
    fs::remove(dir() / "en-a/VERSION");
    leg("en-b", LegShape{});
    fs::remove(dir() / "en-b/model.bin");
    leg("en-c", LegShape{.separate_vocab = true});
    fs::remove(dir() / "en-c/trgvocab.spm");
    for (const char* t : {"a", "b", "c"}) EXPECT_EQ(translate({"t2"}, "en", t).error(), NOT_INSTALLED) << t;

    // A model file the engine cannot load answers with the loader's message.
    leg("en-d", LegShape{});
    kavrel::test::write_file(dir() / "en-d/model.bin", "not a model");
    auto broken = translate({"t2"}, "en", "d");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error(), NOT_INSTALLED);
}

TEST_F(WorkerTest, BadCodesNeverReachTheDisk) {
    kavrel::test::write_file(dir().parent_path() / "x" / "VERSION", "3.1");
    EXPECT_EQ(translate({"t2"}, "zh-../../x", "en").error(), NOT_INSTALLED);
    EXPECT_EQ(translate({"t2"}, "en", "../x").error(), NOT_INSTALLED);
}

TEST_F(WorkerTest, FailingEngineAnswersWithItsTextAndTheWorkerGoesOn) {
    // The source vocabulary knows pieces the model has no embedding rows for.
    leg("en-xx", LegShape{.winner = 5, .source_vocab = 64, .separate_vocab = true});
    leg("en-yy", LegShape{.winner = 6});
    auto r = translate({"t2", "t40"}, "en", "xx");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("beyond the embedding"), std::string::npos) << r.error();
    EXPECT_NE(run("en", "yy", "t2").find("t6"), std::string::npos);
    // The failing engine was dropped: repaired files are loaded on the next job.
    leg("en-xx", LegShape{.winner = 7});
    EXPECT_NE(run("en", "xx", "t40").find("t7"), std::string::npos);
}

TEST(WorkerLog, TimingLinesAtTheInfoLevel) {
    // In a fresh process, so the level is read from the environment set here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        setenv("KAVREL_LOG", "info", 1);
        test::write_leg(dir() / "ja-en", LegShape{.winner = 5});
        test::write_leg(dir() / "en-fr", LegShape{.winner = 9});
        std::exit(translate({"t2", "t3"}, "ja", "fr") ? 0 : 1);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0),
                "INFO app_lib::offline_mt: offline-mt: loaded ja-en in [0-9]+ ms\n"
                "INFO app_lib::offline_mt: offline-mt: loaded en-fr in [0-9]+ ms\n"
                "INFO app_lib::offline_mt: offline-mt: 2 texts through "
                "\\[\\(\"ja\", \"en\"\\), \\(\"en\", \"fr\"\\)\\] in [0-9]+ ms");
}

TEST(WorkerLog, LegsAreWrittenAsPairs) {
    EXPECT_EQ(legs_text({{"ja", "en"}, {"en", "fr"}}), R"([("ja", "en"), ("en", "fr")])");
    EXPECT_EQ(legs_text({}), "[]");
}

}  // namespace
}  // namespace kavrel::offline_mt
