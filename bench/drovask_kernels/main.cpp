// Multiply-accumulate rates of the matrix kernels, scalar reference against
// AVX2, for the decoder's shapes. `--callgrind NAME` runs one call of one
// configuration between callgrind toggles instead (see run.sh).
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "drovask/ops_variants.h"
#include "model_writer.h"

namespace {

using namespace drovask;

// One measurement: a kernel, its shape and its variant. A call costs m * k * n
// multiply-accumulates, so m=1 k=384 n=384 is 147,456.
struct Config {
    std::string kernel; // "intgemm_affine" or "affine_f32_into"
    std::size_t m, k, n;
    bool simd;

    std::string shape() const { return fmt::format("{} m={} k={} n={}", kernel, m, k, n); }
    // Also the key that ties the program together: the --callgrind argument, the registered
    // benchmark and the collected rate are all matched by this exact string, so it must stay
    // unique per configuration.
    std::string name() const { return fmt::format("{} {}", shape(), simd ? "simd" : "scalar"); }
};

// The integer kernel reads A and B, the float kernel x and w; bias and out serve both.
struct Inputs {
    std::vector<std::uint8_t> A;
    std::vector<std::int8_t> B;
    std::vector<float> x, w, bias, out;
};

// The seed is fixed and neither the kernel nor the variant is consulted, so scalar and AVX2 runs
// of a shape work on identical operands. All fills draw from one generator, so reordering them
// changes the data.
Inputs make_inputs(const Config& c) {
    testing::Rng rng(7);
    Inputs in;
    in.A.resize(c.m * c.k);
    // The remainder keeps values in 0 to 254; 255 never occurs.
    for (auto& a : in.A) a = static_cast<std::uint8_t>(rng.next() % 255);
    in.B.resize(c.n * c.k);
    for (auto& b : in.B) b = rng.int8();
    in.x.resize(c.m * c.k);
    for (auto& f : in.x) f = rng.uniform(-1, 1);
    in.w.resize(c.k * c.n);
    for (auto& f : in.w) f = rng.uniform(-1, 1);
    in.bias.resize(c.n);
    for (auto& f : in.bias) f = rng.uniform(-1, 1);
    in.out.resize(c.m * c.n);
    return in;
}

void run_once(const Config& c, Inputs& in) {
    if (c.kernel == "intgemm_affine") {
        (c.simd ? ops::avx2::intgemm_affine : ops::scalar::intgemm_affine)(in.A.data(), c.m, c.k, in.B.data(), c.n,
                                                                           in.bias.data(), 0.01f, in.out.data());
    } else {
        (c.simd ? ops::avx2::affine_f32 : ops::scalar::affine_f32)(in.x.data(), c.m, c.k, in.w.data(), c.n,
                                                                   in.bias.data(), in.out.data());
    }
}

// Two kernels, two values each of m, k and n, and two variants make 32 entries.
std::vector<Config> configs() {
    std::vector<Config> out;
    for (const char* kernel : {"intgemm_affine", "affine_f32_into"})
        for (const std::size_t m : {1u, 20u})
            for (const std::size_t k : {384u, 1536u})
                for (const std::size_t n : {384u, 1536u})
                    for (const bool simd : {false, true}) out.push_back({kernel, m, k, n, simd});
    return out;
}

// Keeps the rates in memory in place of the library's own output, so that main can print each one
// against its scalar counterpart.
class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        // The function name is the registered name without the suffix MinTime adds to the full
        // one, so it equals Config::name().
        for (const auto& r : runs) rates[r.run_name.function_name] = r.counters.at("MAC/s");
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--callgrind") == 0) {
        for (const auto& c : configs()) {
            // The name contains spaces, so it has to arrive as a single quoted argument.
            if (c.name() != argv[2]) continue;
            if (c.simd && !ops::avx2::supported()) return 2;
            Inputs in = make_inputs(c);
            // The macro flips the collection state, so collection must be off at program start;
            // the inputs are already built and stay out of the count.
            CALLGRIND_TOGGLE_COLLECT;
            run_once(c, in);
            CALLGRIND_TOGGLE_COLLECT;
            benchmark::DoNotOptimize(in.out.data());
            return 0;
        }
        std::fprintf(stderr, "unknown configuration: %s\n", argv[2]);
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const auto& c : configs()) std::printf("%s\n", c.name().c_str());
        return 0;
    }

    const bool simd = ops::avx2::supported();
    for (const auto& c : configs()) {
        if (c.simd && !simd) continue;
        // The configuration is captured by value because the list being looped over is gone by the
        // time the benchmarks run.
        benchmark::RegisterBenchmark(c.name().c_str(), [c](benchmark::State& state) {
            Inputs in = make_inputs(c);
            for (auto _ : state) {
                run_once(c, in);
                benchmark::DoNotOptimize(in.out.data());
                benchmark::ClobberMemory();
            }
            // The library multiplies this per-call count by the iterations and divides by the
            // elapsed time.
            state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(c.m * c.k * c.n),
                                                         benchmark::Counter::kIsIterationInvariantRate);
        })->MinTime(0.2);
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    for (const auto& c : configs()) {
        if (c.simd && !simd) continue;
        // A benchmark left out by a command-line filter reads as 0 here, hence the check on the
        // base before dividing. A scalar row is its own base and shows 1.00.
        const double rate = collector.rates[c.name()];
        Config ref = c;
        ref.simd = false;
        const double base = collector.rates[ref.name()];
        std::printf("%s: %.3g MAC/s (%.2f x vs reference)\n", c.name().c_str(), rate, base > 0 ? rate / base : 0.0);
    }
    if (!simd) std::printf("note: this processor has no AVX2; only the scalar reference ran\n");
    benchmark::Shutdown();
    return 0;
}
