#pragma once
// The data folder of this test program: the notes and history folders are process-wide and set
// once, so every test shares one.
#include <filesystem>

#include "history/history.h"
#include "llm/context.h"
#include "support/temp_dir.h"

namespace kavrel::llm::test_support {

inline const std::filesystem::path& data_dir() {
    static kavrel::test::TempDir* dir = [] {
        auto* d = new kavrel::test::TempDir;
        init(d->path());
        history::init(d->path());
        return d;
    }();
    return dir->path();
}

// Set before any test runs, so a test run on its own finds the folders too.
inline const bool DATA_DIR_SET = (data_dir(), true);

inline std::filesystem::path file_of(std::string_view series) {
    data_dir();
    return *file_for(series);
}

}  // namespace kavrel::llm::test_support
