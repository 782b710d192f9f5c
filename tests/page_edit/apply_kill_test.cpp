// SIGKILL of the test host at spread-out moments of an apply, a cover change and an undo: every
// archive holds its old or its new bytes, and a folder is unchanged or its listed edit undoes.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "app/app_dirs.h"
#include "page_edit/backup.h"
#include "page_edit/edit_fixture.h"
#include "page_edit/page_edit.h"
#include "support/testhost_process.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().filename().string()] = test::file_bytes(e.path());
    return out;
}

struct Library {
    fs::path root;
    fs::path cbz() const { return root / "A" / "Vol 1.cbz"; }
    fs::path folder() const { return root / "B" / "Ch 1"; }
    void make(const std::string& cbz_bytes) const {
        fs::remove_all(root / "A");
        fs::remove_all(root / "B");
        test::write_file(cbz(), cbz_bytes);
        test::folder_chapter(folder(), 6);
    }
};

Json keep_all_but(int n, int drop) {
    Json k = Json::array();
    for (int i = 0; i < n; ++i)
        if (i != drop) k.push_back(Json{{"id", i}});
    return k;
}

// One round: apply to the CBZ and the folder, a cover on the CBZ, then the undo of the folder
// edit; `steps` cuts it short.
void run_round(test::TesthostProcess& host, const Library& lib, int steps = 4) {
    auto sig = [&](const fs::path& s) -> std::string {
        auto info = host.call("page_edit_info", Json{{"path", s.string()}, {"indices", {0}}}.dump());
        return info.status == 200 ? Json::parse(info.body)["sig"].get<std::string>() : "";
    };
    auto apply = [&](const fs::path& s, const Json& keep) {
        auto r = host.call("apply_page_edits",
                           Json{{"path", s.string()}, {"indices", {0}}, {"sig", sig(s)}, {"keep", keep}}.dump());
        return r.status == 200 ? Json::parse(r.body)["undoId"].get<std::string>() : "";
    };
    apply(lib.root / "A", keep_all_but(200, 100));
    if (steps < 2) return;
    auto b = apply(lib.root / "B", keep_all_but(6, 2));
    if (steps < 3) return;
    host.call("set_volume_cover", Json{{"path", (lib.root / "A").string()},
                                       {"indices", {0}},
                                       {"file", (lib.root / "cover.jpg").string()}}
                                      .dump());
    if (steps < 4) return;
    host.call("undo_page_edit", Json{{"undoId", b}}.dump());
}

TEST(CrashSafety, KilledTesthostLeavesOldOrNewContent) {
    test::TempDir dir;
    // The in-process store that the undo below works on (another test may have set it first).
    page_edit::init(dir / "cache");
    auto store = page_edit::root().value();
    Library lib{dir / "lib"};
    std::vector<test::ZipItem> items;
    auto page = test::jpeg_page(3) + std::string(64 * 1024, '\0');  // bigger pages, a longer write
    for (int i = 0; i < 200; ++i) items.push_back({fmt::format("p{:03}.jpg", i), page});
    test::write_zip(dir / "pristine.cbz", items);
    test::write_file(lib.root / "cover.jpg", test::jpeg_page(8));
    const auto old_cbz = test::file_bytes(dir / "pristine.cbz");
    lib.make(old_cbz);
    const auto old_folder = snapshot(lib.folder());

    std::set<std::string> whole = {old_cbz};
    long took_us = 0;
    {
        test::TesthostProcess host;
        run_round(host, lib, 1);
        whole.insert(test::file_bytes(lib.cbz()));
    }
    lib.make(old_cbz);
    {
        test::TesthostProcess host;
        auto t0 = Clock::now();
        run_round(host, lib);
        took_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        whole.insert(test::file_bytes(lib.cbz()));
    }
    ASSERT_EQ(whole.size(), 3u);
    ASSERT_EQ(snapshot(lib.folder()), old_folder);

    for (int step = 0; step <= 12; ++step) {
        auto delay = std::chrono::microseconds(took_us * step / 12);
        SCOPED_TRACE(delay.count());
        lib.make(old_cbz);
        test::TesthostProcess host;
        auto round = std::async(std::launch::async, [&] { run_round(host, lib); });
        std::this_thread::sleep_for(delay);
        kill(host.pid(), SIGKILL);
        round.wait();

        ASSERT_TRUE(fs::exists(lib.cbz())) << [&] {
            std::string names;
            for (const auto& e : fs::directory_iterator(lib.root / "A")) names += e.path().filename().string() + " ";
            return names;
        }();
        EXPECT_TRUE(whole.contains(test::file_bytes(lib.cbz())));
        // Every listed edit undoes, newest first (an undo cut short is simply run again), and
        // the library is pristine again. The backups' copies still lie in the host's home.
        fs::remove_all(store);
        auto edits = host.home().path() / "cache" / APP_IDENTIFIER / "page-edits";
        fs::create_directories(store);
        if (fs::exists(edits)) fs::copy(edits, store, fs::copy_options::recursive);
        auto listed = page_edit::history_impl().value();
        for (const auto& item : listed) {
            auto undone = page_edit::undo_impl(item.id);
            EXPECT_TRUE(undone.has_value()) << undone.error();
        }
        EXPECT_EQ(test::file_bytes(lib.cbz()), old_cbz);
        EXPECT_EQ(snapshot(lib.folder()), old_folder);
    }
}

}  // namespace
}  // namespace kavrel
