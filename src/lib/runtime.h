#pragma once
// The command run time: an async executor (a fixed set of worker threads over one io_context,
// also used for timers and sockets) and an elastic blocking pool for file, archive and image work.
#include <boost/asio/io_context.hpp>
#include <functional>

namespace kavrel {

class Runtime {
public:
    // The process-wide run time, started on first use and never torn down.
    static Runtime& instance();

    // Runs `task` on the async executor.
    void spawn(std::function<void()> task);
    // Runs `job` on the blocking pool, which grows a thread whenever no thread is idle.
    void spawn_blocking(std::function<void()> job);

    boost::asio::io_context& io();

    std::size_t blocking_threads() const;

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    Runtime();
    struct Impl;
    Impl* impl_;
};

}  // namespace kavrel
