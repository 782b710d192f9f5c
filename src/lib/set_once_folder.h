#pragma once
// A module's folder: set once at start-up (the first call wins), then read from any thread.
#include <filesystem>
#include <mutex>
#include <optional>

namespace kavrel {

class SetOnceFolder {
public:
    // Records `path` unless a folder was already set, then creates the recorded folder (a failure
    // is left for the first write to report).
    void init(const std::filesystem::path& path);
    // None until init.
    std::optional<std::filesystem::path> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> path_;
};

}  // namespace kavrel
