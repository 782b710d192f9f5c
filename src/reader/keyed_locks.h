#pragma once
// One lock per path for work that must run once at a time per path (an extraction, a build of
// an archive's entry list). Its own lock is held only to find, make or drop a path's lock.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace kavrel::reader {

class KeyedLocks {
public:
    // The path's lock, made on first use; hold on to it while waiting.
    std::shared_ptr<std::mutex> get(const std::filesystem::path& key) {
        std::lock_guard lock(mutex_);
        auto& entry = locks_[key];
        if (!entry) entry = std::make_shared<std::mutex>();
        return entry;
    }
    // Drops the table's hold on the path's lock once its work is done.
    void drop(const std::filesystem::path& key) {
        std::lock_guard lock(mutex_);
        locks_.erase(key);
    }

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<std::mutex>> locks_;
};

}  // namespace kavrel::reader
