#pragma once
// What every benchmark program measures with: settings from the environment, the best of a few
// timed runs, the one output line per figure, and a temporary folder removed at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kavrel::bench {

inline int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

inline double seconds(const std::function<void()>& fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of `runs`: the least disturbed by the other work on the machine.
inline double best_of(int runs, const std::function<void()>& before, const std::function<void()>& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        before();
        best = std::min(best, seconds(fn));
    }
    return best;
}

// `name: value unit (ratio x vs reference)`
inline void report(const char* name, double value, const char* unit, double reference, const char* against) {
    std::printf("%s: %.4f %s (%.3f x vs %s)\n", name, value, unit, value / reference, against);
    std::fflush(stdout);
}

// The machine's load beside the figures: `uptime: …`.
inline void print_uptime() {
    char line[256] = {};
    if (FILE* p = ::popen("uptime", "r")) {
        if (!std::fgets(line, sizeof line, p)) line[0] = 0;
        ::pclose(p);
    }
    std::printf("uptime: %s", line[0] ? line : "unknown\n");
    std::fflush(stdout);
}

struct TempRoot {
    std::filesystem::path path;
    explicit TempRoot(const std::string& prefix) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
        path = tmpl;
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace kavrel::bench
