/*
 * Runs the host binary as a child process and talks to it over loopback HTTP. The constructor
 * forks, gives the child its own home folders and reads the port from the first line it prints, so
 * requests can be made as soon as it returns. EventStream reads "/events" on its own thread, opens
 * it again when it ends, and cuts the bytes into events that waiting tests see through a mutex and
 * a condition variable.
 */
#include "support/testhost_process.h"

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace kavrel::test {

TesthostProcess::TesthostProcess(std::vector<std::string> extra_args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // `home_` is the first member, so the folder exists before the fork and is removed only after
    // the destructor's body has ended the host.
    std::string home = home_.path().string();
    pid_ = fork();
    if (pid_ == 0) {
        // The child's standard output becomes the pipe, which is how the port reaches the parent.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        std::vector<std::string> args = {KAVREL_TESTHOST_BIN, "--port", "0"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of `args`, so that list must be complete before they
        // are taken.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffered output
        // inherited from the parent, which then reads end of file and throws.
        _exit(127);
    }
    // With this copy of the write end open, the read below would never see end of file if the
    // child died silently.
    close(fds[1]);
    FILE* f = fdopen(fds[0], "r");
    char line[256] = {0};
    if (!f || !fgets(line, sizeof line, f)) throw std::runtime_error("testhost printed nothing");
    if (std::sscanf(line, "listening on 127.0.0.1:%d", &port_) != 1)
        throw std::runtime_error(std::string("unexpected testhost output: ") + line);
    fclose(f);
}

TesthostProcess::~TesthostProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Up to 100 looks 20 ms apart give the host about 2 seconds to end by itself. Once it has
        // been reaped here, the waitpid below returns -1 rather than 0, so no SIGKILL goes to a
        // process id that may have been reused.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
}

namespace {
HttpAnswer to_answer(const httplib::Result& r) {
    HttpAnswer a;
    // Without a response the status stays 0, which tells a failed connection from an HTTP error.
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.content_type = r->get_header_value("Content-Type");
    return a;
}
}  // namespace

HttpAnswer TesthostProcess::call(const std::string& command, const std::string& body) const {
    return post("/ipc/" + command, body, "application/json");
}

HttpAnswer TesthostProcess::post(const std::string& path, const std::string& body, const std::string& content_type) const {
    httplib::Client c("127.0.0.1", port_);
    // Generous, because a command that outlasts the limit would look like a failed connection.
    c.set_read_timeout(60, 0);
    return to_answer(c.Post(path.c_str(), body, content_type.c_str()));
}

HttpAnswer TesthostProcess::get(const std::string& path) const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(60, 0);
    return to_answer(c.Get(path.c_str()));
}

struct EventStream::Impl {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<SseEvent> events;
    bool connected = false;
    bool stop = false;
    std::string buffer;
    std::thread thread;
    int port;

    // Chunks may end anywhere, so an unfinished frame stays in `buffer` until its blank line
    // arrives: "event: a\nda" and then "ta: 1\n\n" make one event. Only the reading thread touches
    // `buffer`, so the lock is taken just to publish a frame.
    void feed(const char* data, size_t len) {
        buffer.append(data, len);
        size_t end;
        while ((end = buffer.find("\n\n")) != std::string::npos) {
            std::string frame = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            SseEvent ev;
            bool is_event = false;
            size_t pos = 0;
            while (pos <= frame.size()) {
                size_t nl = frame.find('\n', pos);
                std::string line = frame.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                if (line.rfind("event: ", 0) == 0) {
                    ev.name = line.substr(7);
                    is_event = true;
                } else if (line.rfind("data: ", 0) == 0) {
                    // With exceptions off, bad JSON becomes a discarded value; a throw on this
                    // thread would end the whole test process.
                    ev.data = Json::parse(line.substr(6), nullptr, false);
                }
                if (nl == std::string::npos) break;
                pos = nl + 1;
            }
            std::lock_guard lock(mutex);
            // A frame without an event name, such as a ping, is not stored but proves that the
            // stream is open.
            if (is_event) events.push_back(std::move(ev));
            else connected = true;
            cv.notify_all();
        }
    }
};

EventStream::EventStream(int port) : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    impl_->thread = std::thread([impl = impl_.get()] {
        httplib::Client c("127.0.0.1", impl->port);
        // The host pings every second; a loaded machine can hold a ping back for seconds, and a
        // stream that gave up would miss what is sent before it is open again.
        c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(HANG_GUARD));
        while (true) {
            {
                std::lock_guard lock(impl->mutex);
                if (impl->stop) return;
            }
            c.Get("/events", [impl](const char* data, size_t len) {
                impl->feed(data, len);
                // Returning false ends the request. The flag is looked at when data arrives, so
                // the destructor's join may wait for the next ping.
                std::lock_guard lock(impl->mutex);
                return !impl->stop;
            });
            // Keeps a refused connection from turning this loop into a busy one.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

EventStream::~EventStream() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    impl_->thread.join();
}

bool EventStream::wait_connected(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // `connected` is never reset, so this returns at once after the first unnamed frame, even if
    // the stream is being reopened.
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->connected; });
}

std::optional<SseEvent> EventStream::wait_for(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    std::optional<SseEvent> found;
    // The condition is checked before any waiting, so an event that came earlier counts. Events
    // stay in the list: a second call with the same name finds the same one again.
    impl_->cv.wait_for(lock, timeout, [&] {
        for (auto& e : impl_->events)
            if (e.name == name) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

std::vector<SseEvent> EventStream::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

std::pair<int, HttpAnswer> start_opds_on_free_port(const TesthostProcess& host,
                                                   const std::function<std::string(int port)>& body) {
    // Below the kernel's ephemeral range (32768 and up by default), where only explicit binds go.
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32000);
    std::pair<int, HttpAnswer> last;
    for (int attempt = 0; attempt < 20; ++attempt) {
        last.first = ports(pick);
        last.second = host.call("opds_start", body(last.first));
        // Only a busy port leads to another try; success or a different error ends the loop. After
        // 20 busy ports the last refusal is returned.
        if (last.second.body.find("Address already in use") == std::string::npos) break;
    }
    return last;
}

}  // namespace kavrel::test
