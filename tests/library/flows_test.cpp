// The folder-flow commands through the dispatcher: their guards in order, their messages, and
// what they leave on disk.
#include "library/flows.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "lib/digest.h"
#include "lib/dispatcher.h"
#include "library/flows_commands.h"
#include "library/flows_copy_dir.h"
#include "library/flows_copy_into_place.h"
#include "library/flows_path.h"
#include "support/dispatch.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr const char* INTO_ITSELF = "No se puede mover una carpeta dentro de sí misma.";
constexpr const char* DEST_HAS_IT = "El destino ya contiene una carpeta con ese nombre.";

// Every entry below `root` (links not followed): "D" for a folder, "L>target", or "F<mode>:content".
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), root).string();
        auto st = it->symlink_status();
        if (fs::is_symlink(st)) out[rel] = "L>" + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st)) out[rel] = "D";
        else if (fs::is_regular_file(st)) {
            std::ostringstream mode;
            mode << std::oct << (unsigned(st.permissions()) & 07777);
            out[rel] = "F" + mode.str() + ":" + test::read_file(it->path());
        } else out[rel] = "other";
    }
    return out;
}

// A tmpfs mounted for one test; needs root. Unmounted when the test ends.
struct TmpfsMount {
    fs::path where;
    bool mounted = false;
    TmpfsMount(fs::path at, const char* options) : where(std::move(at)) {
        fs::create_directories(where);
        mounted = ::geteuid() == 0 && ::mount("kavrel-test", where.c_str(), "tmpfs", 0, options) == 0;
    }
    ~TmpfsMount() {
        if (mounted) ::umount2(where.c_str(), MNT_DETACH);
    }
};

struct FlowsTest : ::testing::Test {
    test::TempDir tmp;
    CommandTable table = [] {
        CommandTable t;
        register_flows_commands(t);
        return t;
    }();
    Dispatcher dispatcher{table, Runtime::instance()};

    void SetUp() override {
        write_file(tmp / "lib/A/ch1/001.jpg", "page one");
        write_file(tmp / "lib/A/.hidden", "hidden");
        write_file(tmp / "lib/A/info.txt", "info");
        fs::permissions(tmp / "lib/A/info.txt", fs::perms(0640));
        fs::create_directories(tmp / "lib/B");
        write_file(tmp / "lib/file.txt", "text");
        write_file(tmp / "lib/Dest/A/other", "someone else's");
        fs::create_symlink(tmp / "lib/A", tmp / "lib/linkA");
    }

    std::string p(std::string_view rel) const { return (tmp / rel).string(); }
    Outcome run(const std::string& command, const Json& args) { return test::call_json(dispatcher, command, args); }
};

TEST_F(FlowsTest, RunModes) {
    const std::pair<const char*, RunMode> rows[] = {
        {"open_folder", RunMode::AtOnce},    {"delete_series", RunMode::Pool},   {"flow_rename_path", RunMode::Pool},
        {"flow_move_path", RunMode::Pool},   {"flow_copy_path", RunMode::Pool},  {"flow_free_space", RunMode::Pool},
        {"flow_write_metadata", RunMode::Pool},
    };
    EXPECT_EQ(table.size(), std::size(rows));
    for (auto [name, mode] : rows) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->mode, mode) << name;
    }
}

// Every refusal, in the order the guards are tested, and that none of them changes anything.
TEST_F(FlowsTest, RefusalsInCheckOrder) {
    const std::string nul_path = p("lib/A") + std::string(1, '\0') + "x";
    struct Case {
        const char* command;
        Json args;
        std::string message;
    };
    const Case cases[] = {
        // rename: existence, then the name, then the parent, then the target
        {"flow_rename_path", {{"path", p("missing")}, {"newName", "a/b"}}, "La carpeta no existe."},
        {"flow_rename_path", {{"path", nul_path}, {"newName", "Z"}}, "La carpeta no existe."},
        {"flow_rename_path", {{"path", p("lib/A")}, {"newName", " \t "}}, "Nombre de carpeta inválido."},
        {"flow_rename_path", {{"path", p("lib/A")}, {"newName", ""}}, "Nombre de carpeta inválido."},
        {"flow_rename_path", {{"path", p("lib/A")}, {"newName", "x/y"}}, "Nombre de carpeta inválido."},
        {"flow_rename_path", {{"path", p("lib/A")}, {"newName", "x\\y"}}, "Nombre de carpeta inválido."},
        {"flow_rename_path", {{"path", "/"}, {"newName", "bad/"}}, "Nombre de carpeta inválido."},
        {"flow_rename_path", {{"path", "/"}, {"newName", "x"}}, "La carpeta no tiene carpeta padre."},
        {"flow_rename_path", {{"path", p("lib/A")}, {"newName", " B "}}, "Ya existe una carpeta con ese nombre."},
        {"flow_rename_path", {{"path", p("lib/A")}, {"newName", "file.txt"}}, "Ya existe una carpeta con ese nombre."},
        // move: existence, name, into itself, creating the destination, existing target
        {"flow_move_path", {{"path", p("missing")}, {"destDir", p("lib/A")}}, "La carpeta no existe."},
        {"flow_move_path", {{"path", "/"}, {"destDir", p("lib/Dest")}}, "Ruta de origen inválida."},
        {"flow_move_path", {{"path", p("lib/A/..")}, {"destDir", p("lib/Dest")}}, "Ruta de origen inválida."},
        {"flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/A")}}, INTO_ITSELF},
        {"flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/A/ch1/new/deeper")}}, INTO_ITSELF},
        {"flow_move_path", {{"path", p("lib/A/")}, {"destDir", p("lib/B/../A/x")}}, INTO_ITSELF},
        {"flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/linkA/sub")}}, INTO_ITSELF},
        {"flow_move_path", {{"path", p("lib/linkA")}, {"destDir", p("lib/A/sub")}}, INTO_ITSELF},
        {"flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/New") + std::string(1, '\0')}},
         "file name contained an unexpected NUL byte"},
        {"flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/file.txt/sub")}}, "Not a directory (os error 20)"},
        {"flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/Dest")}}, DEST_HAS_IT},
        // copy: the same guards; the folder's own parent already holds it
        {"flow_copy_path", {{"path", p("missing")}, {"destDir", p("lib/A")}}, "La carpeta no existe."},
        {"flow_copy_path", {{"path", "/"}, {"destDir", p("lib/Dest")}}, "Ruta de origen inválida."},
        {"flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/A")}}, INTO_ITSELF},
        {"flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/A/ch1/new")}}, INTO_ITSELF},
        {"flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/linkA/sub")}}, INTO_ITSELF},
        {"flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/file.txt/sub")}}, "Not a directory (os error 20)"},
        {"flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/Dest")}}, DEST_HAS_IT},
        {"flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib")}}, DEST_HAS_IT},
        // free space and metadata
        {"flow_free_space", {{"path", p("missing")}}, "No such file or directory (os error 2)"},
        {"flow_write_metadata", {{"seriesPath", p("missing")}, {"jsonText", "{}"}}, "La carpeta de la serie no existe."},
        {"flow_write_metadata", {{"seriesPath", p("lib/file.txt")}, {"jsonText", "{}"}},
         "La carpeta de la serie no existe."},
        // arguments are read in order, before any body runs
        {"flow_move_path", {{"path", p("lib/A")}},
         "invalid args `destDir` for command `flow_move_path`: command flow_move_path missing required key destDir"},
        {"flow_write_metadata", {{"jsonText", "{}"}},
         "invalid args `seriesPath` for command `flow_write_metadata`: command flow_write_metadata missing "
         "required key seriesPath"},
    };
    const auto before = snapshot(tmp.path());
    for (const auto& c : cases) {
        auto o = run(c.command, c.args);
        ASSERT_FALSE(o.has_value()) << c.command << " " << c.args.dump();
        EXPECT_EQ(o.error(), c.message) << c.command << " " << c.args.dump();
    }
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(FlowsTest, Rename) {
    const auto a_tree = snapshot(tmp / "lib/A");
    // Unicode white space around the name is trimmed.
    auto renamed = run("flow_rename_path", {{"path", p("lib/A")}, {"newName", "\u3000 C\u00a0\n"}});
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    EXPECT_EQ(test::json_of(renamed), p("lib/C"));
    EXPECT_FALSE(fs::exists(tmp / "lib/A"));
    EXPECT_EQ(snapshot(tmp / "lib/C"), a_tree);

    // The current name answers the path as passed and touches nothing.
    const auto before = snapshot(tmp.path());
    auto same = run("flow_rename_path", {{"path", p("lib/C/")}, {"newName", "C"}});
    ASSERT_TRUE(same.has_value()) << same.error();
    EXPECT_EQ(test::json_of(same), p("lib/C/"));
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(FlowsTest, MoveWithinOneFileSystem) {
    const auto a_tree = snapshot(tmp / "lib/A");
    auto moved = run("flow_move_path", {{"path", p("lib/A")}, {"destDir", p("lib/new/shelf")}});
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(test::json_of(moved), p("lib/new/shelf/A"));
    EXPECT_FALSE(fs::exists(tmp / "lib/A"));
    EXPECT_EQ(snapshot(tmp / "lib/new/shelf/A"), a_tree);

    // Into its own parent: nothing moves.
    const auto before = snapshot(tmp.path());
    auto stay = run("flow_move_path", {{"path", p("lib/new/shelf/A")}, {"destDir", p("lib/new/shelf/")}});
    ASSERT_TRUE(stay.has_value()) << stay.error();
    EXPECT_EQ(test::json_of(stay), p("lib/new/shelf/A"));
    EXPECT_EQ(snapshot(tmp.path()), before);

    // A sibling whose name begins with the folder's is not inside it.
    fs::create_directories(tmp / "lib/B2");
    auto sibling = run("flow_move_path", {{"path", p("lib/B")}, {"destDir", p("lib/B2")}});
    ASSERT_TRUE(sibling.has_value()) << sibling.error();
    EXPECT_TRUE(fs::is_directory(tmp / "lib/B2/B"));
}

TEST_F(FlowsTest, DestinationIsCreatedEvenWhenTheTargetExists) {
    for (const char* command : {"flow_move_path", "flow_copy_path"}) {
        fs::remove_all(tmp / "lib/made");
        auto o = run(command, {{"path", p("lib/A")}, {"destDir", p("lib/made/../Dest")}});
        ASSERT_FALSE(o.has_value()) << command;
        EXPECT_EQ(o.error(), DEST_HAS_IT);
        EXPECT_TRUE(fs::is_directory(tmp / "lib/made")) << command;
        EXPECT_EQ(test::read_file(tmp / "lib/Dest/A/other"), "someone else's");
    }
}

TEST_F(FlowsTest, CopyKeepsContentModesAndHiddenFiles) {
    const auto a_tree = snapshot(tmp / "lib/A");
    auto copied = run("flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/copies")}});
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(test::json_of(copied), p("lib/copies/A"));
    EXPECT_EQ(snapshot(tmp / "lib/copies/A"), a_tree);
    EXPECT_EQ(snapshot(tmp / "lib/A"), a_tree);
}

TEST_F(FlowsTest, CopyFailuresLeaveTheSourceAlone) {
    // A file is not a folder: listing it fails, and the copy begun beside the target goes.
    auto file = run("flow_copy_path", {{"path", p("lib/file.txt")}, {"destDir", p("lib/out")}});
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::is_empty(tmp / "lib/out"));

    // A pipe is refused without being opened (opening one would wait for a writer), and so is a
    // link to a folder.
    ASSERT_EQ(::mkfifo((tmp / "lib/B/pipe").c_str(), 0600), 0);
    fs::create_directories(tmp / "lib/L");
    fs::create_symlink(tmp / "lib/A", tmp / "lib/L/to-folder");
    for (const char* source : {"lib/B", "lib/L"}) {
        const auto before = snapshot(tmp / source);
        auto o = run("flow_copy_path", {{"path", p(source)}, {"destDir", p("lib/out")}});
        ASSERT_FALSE(o.has_value()) << source;
        EXPECT_EQ(o.error(), library::NOT_A_REGULAR_FILE) << source;
        EXPECT_EQ(snapshot(tmp / source), before);
        EXPECT_TRUE(fs::is_empty(tmp / "lib/out")) << source;
    }
}

// A copy is made in a hidden folder beside the target and renamed into place once whole.
TEST_F(FlowsTest, CopyIsMadeAsideAndRenamedIntoPlace) {
    using library::copy_temporary_of;
    EXPECT_EQ(copy_temporary_of("/x/Vol 1"), fs::path("/x/.Vol 1.kavrel-copy"));
    EXPECT_EQ(copy_temporary_of("rel"), fs::path(".rel.kavrel-copy"));
    const auto long_temp = copy_temporary_of("/x/" + std::string(250, 'n')).filename().string();
    EXPECT_TRUE(long_temp.starts_with(".kavrel-copy-")) << long_temp;
    EXPECT_LE(long_temp.size(), 255u);

    // What a copy cut short left: removed, and the copy made again from the start.
    const auto a_tree = snapshot(tmp / "lib/A");
    write_file(tmp / "lib/copies/.A.kavrel-copy/ch1/001.jpg", "pa");
    auto copied = run("flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/copies")}});
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(snapshot(tmp / "lib/copies/A"), a_tree);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "lib/copies"), fs::directory_iterator()), 1);

    // One that another copy is still writing (it holds the folder's lock) is left to it.
    fs::create_directories(tmp / "lib/busy/.A.kavrel-copy/ch1");
    int held = ::open((tmp / "lib/busy/.A.kavrel-copy").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto o = run("flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/busy")}});
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), DEST_HAS_IT);
    EXPECT_TRUE(fs::is_directory(tmp / "lib/busy/.A.kavrel-copy/ch1"));
    EXPECT_FALSE(fs::exists(tmp / "lib/busy/A"));
    ::close(held);
    ASSERT_TRUE(run("flow_copy_path", {{"path", p("lib/A")}, {"destDir", p("lib/busy")}}).has_value());
    EXPECT_EQ(snapshot(tmp / "lib/busy/A"), a_tree);
    EXPECT_FALSE(fs::exists(tmp / "lib/busy/.A.kavrel-copy"));
}

TEST_F(FlowsTest, FreeSpaceIsWhatAnUnprivilegedUserCanWrite) {
    // On a busy file system other programs may write between two readings: bracket the answer.
    auto reading = [&] {
        std::string out;
        EXPECT_EQ(test::run("stat -f -c '%a %S' '" + p("lib") + "'", &out), 0);
        std::uint64_t avail = 0, size = 0;
        std::istringstream(out) >> avail >> size;
        return avail * size;
    };
    auto first = reading();
    auto o = run("flow_free_space", {{"path", p("lib/A")}});
    auto last = reading();
    ASSERT_TRUE(o.has_value()) << o.error();
    auto bytes = test::json_of(o).get<std::uint64_t>();
    const std::uint64_t slack = 64ull << 20;
    EXPECT_GE(bytes + slack, std::min(first, last));
    EXPECT_LE(bytes, std::max(first, last) + slack);

    TmpfsMount quiet(tmp / "quiet", "size=8m");
    if (!quiet.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    write_file(quiet.where / "x", std::string(100000, 'x'));
    std::string out;
    ASSERT_EQ(test::run("stat -f -c '%a %S' '" + quiet.where.string() + "'", &out), 0);
    std::uint64_t avail = 0, size = 0;
    std::istringstream(out) >> avail >> size;
    auto exact = run("flow_free_space", {{"path", quiet.where.string()}});
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(test::json_of(exact).get<std::uint64_t>(), avail * size);
}

TEST_F(FlowsTest, WriteMetadata) {
    auto meta = tmp / "lib/A/metadata.json";
    auto created = run("flow_write_metadata", {{"seriesPath", p("lib/A")}, {"jsonText", "{\"title\":\"A\"}"}});
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_TRUE(test::json_of(created).is_null());
    EXPECT_EQ(test::read_file(meta), "{\"title\":\"A\"}");

    // Replaced whole and byte for byte (not checked as JSON), keeping the file's permission bits.
    fs::permissions(meta, fs::perms(0600));
    const std::string text = "not json \xc3\xb1 " + std::string(1, '\0') + " end";
    auto again = run("flow_write_metadata", {{"seriesPath", p("lib/A/")}, {"jsonText", text}});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(test::read_file(meta), text);
    EXPECT_EQ(unsigned(fs::status(meta).permissions()) & 0777, 0600u);
    EXPECT_FALSE(fs::exists(tmp / "lib/A/metadata.json.tmp"));

    // A metadata file that links elsewhere is updated where it points.
    write_file(tmp / "elsewhere/meta.json", "old");
    fs::create_symlink(tmp / "elsewhere/meta.json", tmp / "lib/B/metadata.json");
    ASSERT_TRUE(run("flow_write_metadata", {{"seriesPath", p("lib/B")}, {"jsonText", "new"}}).has_value());
    EXPECT_TRUE(fs::is_symlink(tmp / "lib/B/metadata.json"));
    EXPECT_EQ(test::read_file(tmp / "elsewhere/meta.json"), "new");
}

TEST_F(FlowsTest, FailedMetadataWriteKeepsThePreviousFile) {
    TmpfsMount small(tmp / "small", "size=64k");
    if (!small.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    write_file(small.where / "S/metadata.json", "previous");
    auto o = run("flow_write_metadata",
                 {{"seriesPath", (small.where / "S").string()}, {"jsonText", std::string(1 << 20, 'x')}});
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), "No space left on device (os error 28)");
    EXPECT_EQ(test::read_file(small.where / "S/metadata.json"), "previous");
    std::vector<std::string> left;
    for (const auto& [name, what] : snapshot(small.where)) left.push_back(name);
    EXPECT_EQ(left, (std::vector<std::string>{"S", "S/metadata.json"}));
}

// Moves to another file system copy, then remove the source only once the copy is complete.
TEST_F(FlowsTest, MoveAcrossFileSystems) {
    TmpfsMount other(tmp / "other", "size=1m");
    if (!other.mounted) GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto a_tree = snapshot(tmp / "lib/A");
    write_file(other.where / "shelf/.A.kavrel-copy/info.txt", "in");  // left by a move cut short
    auto moved = run("flow_move_path", {{"path", p("lib/A")}, {"destDir", (other.where / "shelf").string()}});
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_EQ(test::json_of(moved), (other.where / "shelf/A").string());
    EXPECT_FALSE(fs::exists(tmp / "lib/A"));
    EXPECT_EQ(snapshot(other.where / "shelf/A"), a_tree);
    EXPECT_FALSE(fs::exists(other.where / "shelf/.A.kavrel-copy"));

    // A copy that cannot complete leaves the source whole and no partial copy behind: an entry
    // that cannot be copied, then a file system that fills up.
    fs::create_symlink(tmp / "lib/B", tmp / "lib/Dest/A/link-to-folder");
    write_file(tmp / "lib/Big/a", std::string(700000, 'a'));
    write_file(tmp / "lib/Big/b", std::string(700000, 'b'));
    for (const char* source : {"lib/Dest/A", "lib/Big"}) {
        const auto before = snapshot(tmp / source);
        auto o = run("flow_move_path", {{"path", p(source)}, {"destDir", (other.where / "failed").string()}});
        ASSERT_FALSE(o.has_value()) << source;
        EXPECT_EQ(o.error(), std::string(source) == "lib/Big" ? "No space left on device (os error 28)"
                                                             : library::NOT_A_REGULAR_FILE);
        EXPECT_EQ(snapshot(tmp / source), before) << source;
        EXPECT_TRUE(fs::is_empty(other.where / "failed")) << source;
    }
    EXPECT_EQ(snapshot(other.where / "shelf/A"), a_tree);
}

// The kill test: a child process copies (or moves to another file system) a series of large
// pages and is killed with SIGKILL at random moments. The source must stay whole, nothing but a
// whole copy may carry the series' name, and running the step again must finish it.
TEST(CrashChild, FlowForTheKillTest) {
    const char* source = std::getenv("KAVREL_FLOW_CRASH_SOURCE");
    if (!source) GTEST_SKIP() << "run by FlowsCrashSafety.KilledCopyOrMoveIsFinishedByARerun";
    const std::string dest = std::getenv("KAVREL_FLOW_CRASH_DEST");
    const bool move = std::string(std::getenv("KAVREL_FLOW_CRASH_MODE")) == "move";
    write_file(std::string(std::getenv("KAVREL_FLOW_CRASH_STARTED")), "");
    auto r = move ? library::flow_move_path_blocking(source, dest) : library::flow_copy_path_blocking(source, dest);
    std::_Exit(r ? 0 : 3);
}

struct FlowChild {
    pid_t pid = -1;
    fs::path started;

    FlowChild(const fs::path& source, const fs::path& dest, const char* mode, fs::path started_file)
        : started(std::move(started_file)) {
        fs::remove(started);
        std::string filter = "--gtest_filter=CrashChild.FlowForTheKillTest";
        std::string env[] = {"KAVREL_FLOW_CRASH_SOURCE=" + source.string(), "KAVREL_FLOW_CRASH_DEST=" + dest.string(),
                             std::string("KAVREL_FLOW_CRASH_MODE=") + mode, "KAVREL_FLOW_CRASH_STARTED=" + started.string()};
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, filter.data(), nullptr};
        char* envp[] = {env[0].data(), env[1].data(), env[2].data(), env[3].data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(started) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_TRUE(fs::exists(started));
    }
    // The exit status once it ends (killed after two minutes).
    int wait() {
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return status;
    }
    void kill_now() { ::kill(pid, SIGKILL); }
};

TEST(FlowsCrashSafety, KilledCopyOrMoveIsFinishedByARerun) {
    test::TempDir tmp;
    // Pages of 4 MiB in two chapters, made once and restored before each round.
    for (int c = 1; c <= 2; ++c)
        for (int i = 0; i < 4; ++i)
            write_file(tmp / fmt::format("orig/S/Chapter {}/{:03}.jpg", c, i), std::string(4 << 20, char('a' + c * 4 + i)));
    write_file(tmp / "orig/S/metadata.json", "{}");
    // Large contents as their size and digest, so a failure stays readable.
    auto summary = [](const fs::path& root) {
        auto tree = snapshot(root);
        for (auto& [name, what] : tree) {
            auto colon = what.find(':');
            if (what.size() > 100 && colon != std::string::npos)
                what = fmt::format("{}{} bytes, sha256 {}", what.substr(0, colon + 1), what.size() - colon - 1,
                                   sha256_hex(std::string_view(what).substr(colon + 1)));
        }
        return tree;
    };
    const auto whole = summary(tmp / "orig/S");
    const auto source = tmp / "lib/S";

    // Another file system when one can be mounted: the move copies there, and the copy's sync
    // does not wait for everything else this machine writes.
    TmpfsMount other(tmp / "other", "size=128m");
    std::vector<std::pair<const char*, fs::path>> modes = {{"copy", (other.mounted ? other.where : tmp.path()) / "copies"}};
    if (other.mounted) modes.push_back({"move", other.where / "shelf"});

    std::random_device seed_source;
    const unsigned seed = seed_source();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    for (const auto& [mode, dest_dir] : modes) {
        const bool move = std::string(mode) == "move";
        const auto target = dest_dir / "S";
        auto reset = [&] {
            fs::remove_all(dest_dir);
            fs::remove_all(tmp / "lib");
            fs::create_directories(tmp / "lib");
            fs::copy(tmp / "orig/S", source, fs::copy_options::recursive);
        };
        // A run to its end, for how long one takes: the kills are spread over that.
        reset();
        FlowChild full(source, dest_dir, mode, tmp / "started");
        const auto t0 = std::chrono::steady_clock::now();
        const int status = full.wait();
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << " " << status;
        ASSERT_EQ(summary(target), whole) << mode;

        std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
        for (int round = 0; round < 5; ++round) {
            const long at = moment(random);
            SCOPED_TRACE(fmt::format("{} killed after {} us", mode, at));
            reset();
            FlowChild child(source, dest_dir, mode, tmp / "started");
            std::this_thread::sleep_for(std::chrono::microseconds(at));
            child.kill_now();
            child.wait();

            // Under the series' name there is a whole copy or nothing; the source is whole until
            // a whole copy is in place.
            const bool placed = fs::exists(target);
            if (placed) {
                EXPECT_EQ(summary(target), whole);
            }
            if (!placed || !move) {
                EXPECT_EQ(summary(source), whole);
            }

            auto again = move ? library::flow_move_path_blocking(source.string(), dest_dir.string())
                              : library::flow_copy_path_blocking(source.string(), dest_dir.string());
            if (placed) {
                // Already done: the copy is there, and a move's source is gone or its removal was cut short.
                ASSERT_FALSE(again);
                EXPECT_EQ(again.error(), fs::exists(source) ? DEST_HAS_IT : "La carpeta no existe.");
            } else {
                ASSERT_TRUE(again) << again.error();
                EXPECT_EQ(*again, target.string());
                EXPECT_EQ(summary(target), whole);
                EXPECT_EQ(fs::exists(source), !move);
            }
            EXPECT_FALSE(fs::exists(library::copy_temporary_of(target)));
        }
    }
}

TEST(FlowsPath, ParentAndName) {
    using library::path_parent;
    struct Case {
        const char* path;
        std::optional<std::string> parent, name;
    } cases[] = {
        {"/", std::nullopt, std::nullopt}, {"", std::nullopt, std::nullopt}, {"/a", "/", "a"},
        {"/a/b/", "/a", "b"},              {"/a/b/.", "/a", "b"},            {"a", "", "a"},
        {"/a/..", "/a", std::nullopt},     {"./x", ".", "x"},                {".", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parent = path_parent(c.path);
        EXPECT_EQ(parent ? std::optional(parent->string()) : std::nullopt, c.parent) << c.path;
        EXPECT_EQ(library::path_file_name(c.path), c.name) << c.path;
    }
}

}  // namespace
}  // namespace kavrel
