#pragma once
// The history root of this test process (set once, like the program's), page builders and a
// folder that cannot be removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "history/history.h"
#include "lib/fnv1a64.h"
#include "support/temp_dir.h"

namespace kavrel::history::test {

namespace fs = std::filesystem;

// Sets the root on first use; every call starts from an empty root.
inline fs::path fresh_root() {
    static const fs::path root = [] {
        static kavrel::test::TempDir* t = new kavrel::test::TempDir();  // outlives every test
        init(t->path());
        return t->path() / "translate-history";
    }();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path(), ec);
    return root;
}

inline SavedPage page_of(std::uint64_t index, std::string engine, std::vector<std::string> texts,
                         std::vector<std::string> out, std::string target = "fr") {
    SavedPage p;
    p.page = index;
    p.target = std::move(target);
    p.engine = std::move(engine);
    p.texts = std::move(texts);
    p.out = std::move(out);
    return p;
}

// Whether python's own reader accepts the file as JSON.
inline bool python_reads(const fs::path& file) {
    return kavrel::test::run("python3 -m json.tool '" + file.string() + "' >/dev/null 2>&1") == 0;
}

// A folder whose contents cannot be removed: mode 0555 for a normal user; for root, which ignores
// modes, the immutable attribute where the file system has it. `ok()` false: no way here.
class UnremovableFolder {
public:
    explicit UnremovableFolder(fs::path dir) : dir_(std::move(dir)) {
        if (::geteuid() == 0) {
            root_ = true;
            ok_ = kavrel::test::run("chattr +i '" + dir_.string() + "' >/dev/null 2>&1") == 0;
        } else {
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            ok_ = true;
        }
    }
    ~UnremovableFolder() {
        if (!ok_) return;
        if (root_) kavrel::test::run("chattr -i '" + dir_.string() + "' >/dev/null 2>&1");
        else fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    }
    bool ok() const { return ok_; }

private:
    fs::path dir_;
    bool root_ = false;
    bool ok_ = false;
};

}  // namespace kavrel::history::test
