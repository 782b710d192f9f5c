// Calls per second through the dispatcher in process, and through the test host over HTTP keep-alive.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "app/app.h"
#include "lib/dispatcher.h"
#include "testhost/host_server.h"

using namespace kavrel;
using Clock = std::chrono::steady_clock;

namespace {
// The cast to double seconds keeps the fraction: 50,000 calls in 0.25 s give 200,000 per second.
double per_second(int n, Clock::duration d) { return n / std::chrono::duration<double>(d).count(); }

double in_process(const Dispatcher& d, const char* name, int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        // A promise takes one value only, so each call gets a fresh one.
        std::promise<Outcome> p;
        auto f = p.get_future();
        d.invoke(name, Payload::of_json(Json::object()), [&](Outcome o) { p.set_value(std::move(o)); });
        // Blocks until the outcome arrives, so one call is in flight at a time and the rate
        // measures sequential round trips, not parallel throughput.
        f.get();
    }
    return per_second(n, Clock::now() - t0);
}
}  // namespace

int main() {
    CommandTable table;
    register_all_commands(table);
    // A pool row to measure the hop onto the blocking pool and back.
    table.add("bench_pool_noop", RunMode::Pool, [](const Args&) -> Outcome { return Answer(Json(nullptr)); });
    Dispatcher d(table, Runtime::instance());

    double at_once = in_process(d, "cpu_count", 200000);
    double pool = in_process(d, "bench_pool_noop", 50000);
    std::printf("dispatch_at_once_in_process: %.0f calls/s\n", at_once);
    std::printf("dispatch_pool_in_process: %.0f calls/s (%.3f x vs at once)\n", pool, pool / at_once);

    testhost::HostServer host({});
    int port = host.start();
    // A negative port means the host did not start.
    if (port < 0) return 1;
    httplib::Client c("127.0.0.1", port);
    // One connection serves the whole loop, so the TCP handshake is not paid per call; no-delay
    // keeps small requests from being held back for batching.
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    const int n = 20000;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        auto r = c.Post("/ipc/cpu_count", "{}", "application/json");
        // The result is empty when no response came, so it is tested before the status is read.
        if (!r || r->status != 200) return 1;
    }
    double http = per_second(n, Clock::now() - t0);
    std::printf("dispatch_testhost_http_keepalive: %.0f calls/s (%.4f x vs in process)\n", http, http / at_once);
    host.stop();
    return 0;
}
