// Translation speed on a synthetic model of the default shape (width 384, 8
// heads, 6 encoder and 4 decoder layers, feed-forward 1536, 32,000 pieces,
// 8-bit) with random weights, a shortlist of about 1,000 candidates and the
// end token suppressed, so that every sentence runs to its step limit.
//
//   bench_drovask_translate                  generate into a temporary folder, then time
//   bench_drovask_translate --generate DIR   only write the model files into DIR
//   bench_drovask_translate --model-dir DIR  time with files written earlier
//   bench_drovask_translate --model-dir DIR --threads
//                                            1, 2, 4 and 8 threads, each with its own
//                                            engine and sentences, rounds interleaved
//   bench_drovask_translate --model-dir DIR --callgrind [--scalar]
//                                            translate one sentence between callgrind
//                                            toggles (with the scalar reference kernels)
//                                            and print its number of source tokens
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drovask/engine.h"
#include "drovask/ops.h"
#include "model_writer.h"

namespace {

using namespace drovask;
namespace fs = std::filesystem;

constexpr std::size_t kVocab = 32000;
constexpr std::size_t kSentences = 8;
constexpr std::size_t kWords = 20;
constexpr double kTarget = 1000.0; // source tokens per second on one core
constexpr double kThreadTarget = 1000.0; // per thread, with every thread busy

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void generate(const fs::path& dir) {
    fs::create_directories(dir);
    testing::SyntheticModel m;
    m.dim = 384;
    m.heads = 8;
    m.enc_depth = 6;
    m.dec_depth = 4;
    m.ffn = 1536;
    m.vocab = kVocab;
    m.int8 = true;
    m.seed = 2024;
    testing::Rng rng(99);
    m.output_bias.resize(kVocab);
    for (auto& b : m.output_bias) b = rng.uniform(-0.5f, 0.5f);
    m.output_bias[0] = -1e4f; // the end token never wins
    testing::synthetic_model(m).write(dir / "model.bin");
    write_bytes(dir / "vocab.spm", testing::synthetic_vocab(kVocab));
    // 100 always-included ids and 40 targets per source id: ~1,000 candidates for 20 words.
    std::vector<std::vector<std::uint32_t>> lists(kVocab);
    for (auto& l : lists)
        for (int i = 0; i < 40; ++i) l.push_back(static_cast<std::uint32_t>(100 + rng.next() % (kVocab - 100)));
    write_bytes(dir / "lex.bin", testing::shortlist_bytes(100, lists));
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<engine::Engine> load(const fs::path& dir, bool with_shortlist) {
    auto w = weights::Weights::load_mmapped(dir / "model.bin");
    if (!w) {
        std::fprintf(stderr, "model: %s\n", w.error().c_str());
        return std::nullopt;
    }
    const auto vocab = read_bytes(dir / "vocab.spm");
    auto e = engine::Engine::create(std::move(*w), spm::SpmVocab::from_bytes(vocab), spm::SpmVocab::from_bytes(vocab));
    if (!e) {
        std::fprintf(stderr, "engine: %s\n", e.error().c_str());
        return std::nullopt;
    }
    if (!with_shortlist) return std::move(*e);
    auto list = shortlist::Shortlist::load(dir / "lex.bin");
    if (!list) {
        std::fprintf(stderr, "shortlist: %s\n", list.error().c_str());
        return std::nullopt;
    }
    return std::move(*e).with_shortlist(std::move(*list));
}

std::vector<std::string> sentences(std::uint64_t seed = 5) {
    testing::Rng rng(seed);
    std::vector<std::string> out;
    for (std::size_t s = 0; s < kSentences; ++s) {
        std::string text;
        for (std::size_t i = 0; i < kWords; ++i)
            text += fmt::format("{}t{}", i ? " " : "", 2 + rng.next() % (kVocab - 2));
        out.push_back(text);
    }
    return out;
}

std::size_t source_tokens(const engine::Engine& e, const std::vector<std::string>& texts) {
    std::size_t n = 0;
    for (const auto& t : texts) n += e.source_vocab().encode(t).size();
    return n;
}

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) rates[r.run_name.function_name] = r.counters.at("tokens/s");
    }
    std::map<std::string, double> rates;
};

int run(const fs::path& dir, int argc, char** argv) {
    const auto texts = sentences();
    std::optional<engine::Engine> listed = load(dir, true), full = load(dir, false);
    if (!listed || !full) return 1;
    const std::size_t tokens = source_tokens(*listed, texts);
    for (const auto& [name, e] : {std::pair{"shortlist", &*listed}, std::pair{"full vocabulary", &*full}}) {
        benchmark::RegisterBenchmark(name, [e, &texts, tokens](benchmark::State& state) {
            for (auto _ : state)
                for (const auto& t : texts) {
                    auto out = e->translate_within_window(t);
                    if (!out) state.SkipWithError(out.error().c_str());
                    benchmark::DoNotOptimize(out);
                }
            state.counters["tokens/s"] =
                benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsIterationInvariantRate);
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    for (const char* name : {"shortlist", "full vocabulary"})
        std::printf("translate one thread, %s: %.0f source tokens/s (%.2f x vs target %.0f source tokens/s)\n", name,
                    c.rates[name], c.rates[name] / kTarget, kTarget);
    benchmark::Shutdown();
    return 0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + ", " + b + ", " + c;
}

// Source tokens per second of each of `n` threads, each translating its own
// sentences with its own engine for about `seconds`.
std::vector<double> thread_rates(std::vector<engine::Engine>& engines, std::size_t n, double seconds) {
    std::vector<double> rates(n, 0.0);
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < n; ++t)
        pool.emplace_back([&, t] {
            const auto texts = sentences(100 + t);
            const std::size_t per_round = source_tokens(engines[t], texts);
            ++ready;
            while (!go.load()) std::this_thread::yield();
            const auto start = std::chrono::steady_clock::now();
            std::size_t done = 0;
            double elapsed = 0.0;
            do {
                for (const auto& text : texts)
                    if (!engines[t].translate_within_window(text)) return;
                done += per_round;
                elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } while (elapsed < seconds);
            rates[t] = static_cast<double>(done) / elapsed;
        });
    while (ready.load() < n) std::this_thread::yield();
    go = true;
    for (auto& th : pool) th.join();
    return rates;
}

int threads(const fs::path& dir) {
    constexpr std::size_t kCounts[] = {1, 2, 4, 8};
    constexpr int kRounds = 3;
    std::vector<engine::Engine> engines;
    for (std::size_t t = 0; t < 8; ++t) {
        auto e = load(dir, true);
        if (!e) return 1;
        engines.push_back(std::move(*e));
    }
    thread_rates(engines, 8, 0.5); // warm the caches and the page cache
    // Per count: each round's mean rate per thread and its scaling against the
    // one-thread rate of the same round, so that load changing between rounds
    // weighs on both alike.
    std::map<std::size_t, std::vector<double>> per_thread, scaling;
    std::map<std::size_t, std::string> loads; // the machine's load when each count last ran
    for (int round = 0; round < kRounds; ++round) {
        double single = 0.0;
        for (const std::size_t n : kCounts) {
            const auto rates = thread_rates(engines, n, 2.0);
            double sum = 0.0;
            for (const double r : rates) sum += r;
            if (n == 1) single = sum;
            per_thread[n].push_back(sum / static_cast<double>(n));
            loads[n] = load_average();
            scaling[n].push_back(single > 0 ? sum / single : 0.0);
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (const std::size_t n : kCounts) {
        const double rate = median(per_thread[n]), scale = median(scaling[n]);
        std::printf("uptime: load average: %s\n", loads[n].c_str());
        std::printf("translate %zu threads, shortlist: %.0f source tokens/s per thread (%.2f x vs target %.0f source "
                    "tokens/s)\n",
                    n, rate, rate / kThreadTarget, kThreadTarget);
        std::printf("translate %zu threads, shortlist, scaling: %.2f x one thread (%.2f x vs %zu cores)\n", n, scale,
                    scale / static_cast<double>(n), n);
    }
    std::fflush(stdout);
    return 0;
}

int callgrind(const fs::path& dir, bool scalar) {
    ops::force_scalar(scalar);
    const auto texts = sentences();
    auto e = load(dir, true);
    if (!e) return 1;
    const std::string& text = texts[0];
    CALLGRIND_TOGGLE_COLLECT;
    auto out = e->translate_within_window(text);
    CALLGRIND_TOGGLE_COLLECT;
    if (!out) return 1;
    std::printf("%zu\n", e->source_vocab().encode(text).size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
        generate(argv[2]);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--model-dir") == 0) {
        if (argc >= 4 && std::strcmp(argv[3], "--callgrind") == 0)
            return callgrind(argv[2], argc == 5 && std::strcmp(argv[4], "--scalar") == 0);
        if (argc == 4 && std::strcmp(argv[3], "--threads") == 0) return threads(argv[2]);
        return run(argv[2], 1, argv);
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("drovask-bench-{}", ::getpid());
    generate(dir);
    const int rc = run(dir, argc, argv);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
