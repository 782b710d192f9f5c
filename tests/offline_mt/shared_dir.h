#pragma once
// The translator folder of this test process: set once, like the program's.
#include <filesystem>

#include "offline_mt/offline_mt.h"
#include "support/temp_dir.h"

namespace kavrel::offline_mt::test {

inline const std::filesystem::path& dir() {
    static const std::filesystem::path p = [] {
        static kavrel::test::TempDir* t = new kavrel::test::TempDir();  // outlives every test
        init(t->path());
        return t->path() / "offline-mt";
    }();
    return p;
}

}  // namespace kavrel::offline_mt::test
