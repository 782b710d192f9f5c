/*
 * Runs work on two sets of detached threads. Tasks from spawn go to workers that share one
 * io_context. Jobs from spawn_blocking go to a queue served by pool threads, which are started on
 * demand and retire after ten idle seconds. The queue and both thread counts are guarded by one
 * mutex.
 */
#include "lib/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kavrel {

namespace {
constexpr auto POOL_IDLE_RETIRE = std::chrono::seconds(10);
constexpr std::size_t POOL_MAX_THREADS = 512;
}  // namespace

struct Runtime::Impl {
    boost::asio::io_context io;
    // Without the guard, io.run() would return as soon as there was no work, and the workers would
    // end.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> workers;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;

    void pool_thread() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            // The predicate is tested before sleeping, so a new thread takes a job queued before
            // it started.
            bool got = cv.wait_for(lock, POOL_IDLE_RETIRE, [&] { return !jobs.empty(); });
            --idle;
            if (!got) {
                --threads;
                return;
            }
            auto job = std::move(jobs.front());
            jobs.pop_front();
            // The job runs unlocked, so other threads can queue and take jobs meanwhile, and the
            // job itself may call spawn_blocking.
            lock.unlock();
            job();
            lock.lock();
        }
    }
};

Runtime& Runtime::instance() {
    // Never deleted, because the detached threads go on using it until the process ends.
    static Runtime* rt = new Runtime();
    return *rt;
}

Runtime::Runtime() : impl_(new Impl()) {
    // The minimum of four also covers hardware_concurrency returning 0.
    unsigned n = std::max(4u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
        impl_->workers.emplace_back([this] { impl_->io.run(); });
        impl_->workers.back().detach();
    }
}

void Runtime::spawn(std::function<void()> task) { boost::asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) {
    std::lock_guard lock(impl_->mutex);
    impl_->jobs.push_back(std::move(job));
    // Jobs may block for a long time (archives, network shares), so never let one wait behind another.
    if (impl_->idle < impl_->jobs.size() && impl_->threads < POOL_MAX_THREADS) {
        // A notified thread counts as idle until it wakes, so idle is compared with the queue
        // length: one idle thread and two queued jobs start another thread. At the cap, jobs wait
        // in the queue.
        ++impl_->threads;
        std::thread([this] { impl_->pool_thread(); }).detach();
    }
    impl_->cv.notify_one();
}

boost::asio::io_context& Runtime::io() { return impl_->io; }

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->threads;
}

}  // namespace kavrel
