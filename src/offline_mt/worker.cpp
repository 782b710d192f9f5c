/*
 * Runs translations on one detached thread and keeps loaded engines in a small cache that no other
 * thread touches, so the cache needs no lock. translate and forget_engines wrap their request in a
 * job with a promise, push it through send into a shared Channel and block on the future. The
 * thread pops jobs in order, loads missing legs from disk, and passes the texts through the leg
 * engines in parallel. If serving throws, the channel is closed, and pending and later requests
 * learn of it through a broken promise or a refused push.
 */
#include "offline_mt/worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "drovask/engine.h"
#include "lib/log_info.h"
#include "offline_mt/catalogue.h"
#include "offline_mt/folder.h"

namespace kavrel::offline_mt {

namespace {

namespace fs = std::filesystem;
using drovask::engine::Engine;

constexpr const char* LOG_TARGET = "app_lib::offline_mt";

// Unbounded first-in first-out; closed when the worker thread ends.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool closed = false;

    bool push(Job job) {
        std::lock_guard lock(mutex);
        if (closed) return false;
        jobs.push_back(std::move(job));
        ready.notify_one();
        return true;
    }
    Job pop() {
        std::unique_lock lock(mutex);
        // The predicate covers jobs pushed before the wait and spurious wakeups. closed isn't
        // tested, since the thread that pops is also the one that closes.
        ready.wait(lock, [&] { return !jobs.empty(); });
        Job job = std::move(jobs.front());
        jobs.pop_front();
        return job;
    }
    // Pending jobs are dropped: their callers see a closed reply.
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        // Destroying a job destroys its promise, which makes the waiting future throw
        // future_error.
        jobs.clear();
    }
};

// Keeps the channel of the started worker. A closed channel stays here, so send goes on failing
// and starts no second thread.
struct WorkerSlot {
    std::mutex mutex;
    std::shared_ptr<Channel> channel;
};
WorkerSlot& worker_slot() {
    static WorkerSlot w;
    return w;
}

struct Cached {
    Leg leg;
    std::unique_ptr<Engine> engine;
};

long long ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Unicode White_Space beyond ASCII, as UTF-8.
constexpr std::string_view WIDE_SPACES[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                            "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                            "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Unicode White_Space trimmed from both ends.
std::string trim_white(std::string_view s) {
    // Repeats until a pass removes nothing, because kinds can be mixed: for a no-break space then
    // a plain space, the first pass takes the former and the second the latter.
    for (bool moved = true; moved && !s.empty();) {
        moved = false;
        if (ascii_space(s.front())) s.remove_prefix(1), moved = true;
        for (auto w : WIDE_SPACES)
            if (s.starts_with(w)) s.remove_prefix(w.size()), moved = true;
    }
    for (bool moved = true; moved && !s.empty();) {
        moved = false;
        if (ascii_space(s.back())) s.remove_suffix(1), moved = true;
        for (auto w : WIDE_SPACES)
            if (s.ends_with(w)) s.remove_suffix(w.size()), moved = true;
    }
    return std::string(s);
}

Result<std::vector<std::uint8_t>> read_whole(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error());
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which may overwrite errno.
            std::string e = os_error();
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

// The stream-based loader throws for some unreadable files (a folder, for one).
std::optional<drovask::shortlist::Shortlist> load_shortlist(const fs::path& p) {
    try {
        auto list = drovask::shortlist::Shortlist::load(p);
        if (list) return std::move(*list);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A leg's engine from its folder; NOT_INSTALLED when the folder lacks what an engine needs.
Result<std::unique_ptr<Engine>> load_leg(const fs::path& dir, const Leg& leg) {
    if (!leg_installed(dir, leg)) return fail(NOT_INSTALLED);
    fs::path folder = *leg_path(dir, leg);
    std::optional<fs::path> model, vocab, srcvocab, trgvocab, lex;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return fail(NOT_INSTALLED);
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.starts_with("model.")) model = it->path();
        else if (name.starts_with("vocab.")) vocab = it->path();
        else if (name.starts_with("srcvocab.")) srcvocab = it->path();
        else if (name.starts_with("trgvocab.")) trgvocab = it->path();
        else if (name.starts_with("lex.")) lex = it->path();
    }
    // One joint vocabulary is enough; without it both the source and the target file are required.
    // The joint file wins when all three are present.
    if (!model || (!vocab && !(srcvocab && trgvocab))) return fail(NOT_INSTALLED);
    fs::path source_path = vocab ? *vocab : *srcvocab;
    fs::path target_path = vocab ? *vocab : *trgvocab;

    auto start = std::chrono::steady_clock::now();
    bool shared = source_path.compare(target_path) == 0;
    auto weights = TRY(drovask::weights::Weights::load_mmapped(*model));
    auto source_bytes = TRY(read_whole(source_path));
    auto source = drovask::spm::SpmVocab::from_bytes(source_bytes);
    auto target_bytes = TRY(read_whole(target_path));
    auto target = drovask::spm::SpmVocab::from_bytes(target_bytes);
    auto engine = TRY(Engine::create(std::move(weights), std::move(source), std::move(target)));
    engine.set_shared_vocabulary(shared);
    if (lex) {
        if (auto list = load_shortlist(*lex)) engine = std::move(engine).with_shortlist(std::move(*list));
    }
    log_info(LOG_TARGET, fmt::format("offline-mt: loaded {}-{} in {} ms", leg.first, leg.second, ms_since(start)));
    return std::make_unique<Engine>(std::move(engine));
}

class Worker {
public:
    // Replies after erasing, so when forget_engines gets its reply the engines are already
    // destroyed.
    void serve(ForgetJob& job) {
        if (job.leg) std::erase_if(cache_, [&](const Cached& c) { return c.leg == *job.leg; });
        else cache_.clear();
        job.reply.set_value();
    }

    void serve(TranslationJob& job) { job.reply.set_value(run(job)); }

private:
    Result<std::vector<std::string>> run(const TranslationJob& job) {
        auto dir = translator_dir();
        if (!dir) return fail(NOT_READY);
        for (const Leg& leg : job.legs) {
            auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.leg == leg; });
            if (hit != cache_.end()) {
                // [A, B, C] with a hit on A becomes [B, C, A].
                std::rotate(hit, hit + 1, cache_.end());  // to the back: most recently used
                continue;
            }
            // Evicts before loading, so no fifth engine is cached even briefly. Legs this job has
            // already placed sit at the back, so the front isn't one of them while a job has at
            // most ENGINE_CACHE_SIZE legs.
            if (cache_.size() >= ENGINE_CACHE_SIZE) cache_.erase(cache_.begin());
            auto engine = TRY(load_leg(*dir, leg));
            cache_.push_back(Cached{leg, std::move(engine)});
        }
        // Collected after loading is finished, because an eviction would leave a dangling pointer.
        // The outer loop follows job.legs, since cache order reflects use, not translation order.
        std::vector<const Engine*> chain;
        for (const Leg& leg : job.legs)
            for (const Cached& c : cache_)
                if (c.leg == leg) chain.push_back(c.engine.get());

        auto start = std::chrono::steady_clock::now();
        // Sized up front so that each parallel task writes its own slot and needs no lock.
        std::vector<std::string> out(job.texts.size());
        // Per text: the index of the leg whose engine failed, and its message.
        std::vector<std::optional<std::pair<std::size_t, std::string>>> failures(job.texts.size());
        tbb::parallel_for(std::size_t(0), job.texts.size(), [&](std::size_t i) {
            std::string s = job.texts[i];
            // Each leg's trimmed output is the next leg's input; a failure ends this text alone
            // and the others go on.
            for (std::size_t k = 0; k < chain.size(); ++k) {
                auto t = chain[k]->translate_long(s);
                if (!t) {
                    failures[i].emplace(k, std::move(t).error());
                    return;
                }
                s = trim_white(*t);
            }
            out[i] = std::move(s);
        });
        // The message comes from the lowest-numbered failed text, but engines are dropped for all
        // failures: text 2 failing in leg 1 and text 5 in leg 0 returns text 2's message and drops
        // both.
        for (const auto& f : failures) {
            if (!f) continue;
            // An engine that cannot run its model is dropped; the next job loads it afresh.
            for (const auto& g : failures)
                if (g) std::erase_if(cache_, [&](const Cached& c) { return c.leg == job.legs[g->first]; });
            return fail(f->second);
        }
        log_info(LOG_TARGET, fmt::format("offline-mt: {} texts through {} in {} ms", job.texts.size(),
                                         legs_text(job.legs), ms_since(start)));
        return out;
    }

    std::vector<Cached> cache_;
};

// The Worker lives on this thread's stack, so its engines are destroyed when the loop ends.
void work(std::shared_ptr<Channel> channel) {
    Worker worker;
    while (true) {
        Job job = channel->pop();
        try {
            std::visit([&](auto& j) { worker.serve(j); }, job);
        } catch (...) {
            // A fault: the job being served and every later one see the worker stopped.
            channel->close();
            return;
        }
    }
}

}  // namespace

std::string legs_text(const std::vector<Leg>& legs) {
    std::string s = "[";
    for (std::size_t i = 0; i < legs.size(); ++i)
        s += fmt::format("{}(\"{}\", \"{}\")", i ? ", " : "", legs[i].first, legs[i].second);
    return s + "]";
}

Result<void> send(Job job) {
    auto& w = worker_slot();
    // Held through the push, so two first callers can't start two threads.
    std::lock_guard lock(w.mutex);
    if (!w.channel) {
        auto channel = std::make_shared<Channel>();
        try {
            std::thread t(work, channel);
            // Named before detach, after which the handle no longer belongs to the thread object.
            pthread_setname_np(t.native_handle(), "offline-mt");
            t.detach();
        } catch (const std::system_error&) {
            return fail("offline-mt thread");
        }
        // Stored once the thread is started; after a failed start the slot stays empty and the
        // next send tries again.
        w.channel = channel;
    }
    if (!w.channel->push(std::move(job))) return fail(STOPPED);
    return {};
}

Result<std::vector<std::string>> translate(const std::vector<std::string>& texts, std::string_view source,
                                           std::string_view target) {
    auto job_legs = legs(source, target);
    // No texts or no legs gives the texts back unchanged without starting the worker.
    if (texts.empty() || job_legs.empty()) return texts;
    TranslationJob job{std::move(job_legs), texts, {}};
    // The future has to be taken before the job, promise included, is moved away.
    auto answer = job.reply.get_future();
    TRY(send(std::move(job)));
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail(STOPPED);
    }
}

// Blocks until the worker has served the request, starting it if needed. A stopped worker counts
// as done, so callers get no error.
void forget_engines(const std::optional<Leg>& leg) {
    ForgetJob job{leg, {}};
    auto done = job.reply.get_future();
    if (!send(std::move(job))) return;
    try {
        done.get();
    } catch (const std::future_error&) {
    }
}

}  // namespace kavrel::offline_mt
