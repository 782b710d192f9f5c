#pragma once
// The numbered resources a plug-in hands the front end (a response being read, an offered update):
// ids from 1 upwards, looked up and dropped by id from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace kavrel {

template <class T>
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<T> item) {
        std::lock_guard lock(mutex_);
        std::uint32_t id = next_++;
        items_.emplace(id, std::move(item));
        return id;
    }
    std::shared_ptr<T> get(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        auto it = items_.find(id);
        return it == items_.end() ? nullptr : it->second;
    }
    bool remove(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        return items_.erase(id) > 0;
    }

private:
    std::mutex mutex_;
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::shared_ptr<T>> items_;
};

inline std::string invalid_rid(std::uint32_t rid) { return fmt::format("resource id {} is invalid", rid); }

}  // namespace kavrel
