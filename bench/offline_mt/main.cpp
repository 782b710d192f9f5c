// The built-in translator's throughput: the engine benchmark's synthetic model of the default
// shape (width 384, 8 heads, 6 encoder and 4 decoder layers, feed-forward 1536, 32,000 pieces,
// 8-bit, with a shortlist) installed as the leg en-fr; 1,000 short sentences as 1,000 texts in
// one offline_mt::translate, against the same texts through one engine on one thread in the
// same run. Also the worker's leg load time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "drovask/engine.h"
#include "model_writer.h"
#include "support/run_quiet.h"
#include "offline_mt/offline_mt.h"

namespace {

namespace fs = std::filesystem;
using namespace drovask;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kVocab = 32000;
constexpr std::size_t kTexts = 1000;
constexpr std::size_t kWords = 3;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine benchmark writes the default-shape model (with its shortlist); it sits beside us.
bool install_leg(const fs::path& leg) {
    fs::path generator = fs::read_symlink("/proc/self/exe").parent_path() / "bench_drovask_translate";
    if (kavrel::bench::run_quiet({generator.string(), "--generate", leg.string()}) != 0) return false;
    std::ofstream(leg / "VERSION") << "3.1";
    return true;
}

std::vector<std::string> sentences() {
    testing::Rng rng(5);
    std::vector<std::string> out;
    for (std::size_t s = 0; s < kTexts; ++s) {
        std::string text;
        for (std::size_t i = 0; i < kWords; ++i) text += fmt::format("{}t{}", i ? " " : "", 2 + rng.next() % (kVocab - 2));
        out.push_back(text + ".");
    }
    return out;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/kavrel-bench-offline-mt-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    kavrel::offline_mt::init(root);
    const fs::path leg = root / "offline-mt" / "en-fr";
    if (!install_leg(leg)) {
        std::fprintf(stderr, "cannot generate the model\n");
        return 1;
    }
    const auto texts = sentences();

    // Leg load: the first job loads the engine, the same job again finds it cached.
    auto cold = Clock::now();
    auto first = kavrel::offline_mt::translate({texts[0]}, "en", "fr");
    double cold_s = seconds_since(cold);
    auto warm = Clock::now();
    (void)kavrel::offline_mt::translate({texts[0]}, "en", "fr");
    double load_s = std::max(0.0, cold_s - seconds_since(warm));
    if (!first) {
        std::fprintf(stderr, "translate: %s\n", first.error().c_str());
        return 1;
    }

    auto pooled_start = Clock::now();
    auto pooled = kavrel::offline_mt::translate(texts, "en", "fr");
    double pooled_s = seconds_since(pooled_start);
    if (!pooled) {
        std::fprintf(stderr, "translate: %s\n", pooled.error().c_str());
        return 1;
    }

    // The reference: the same texts through one engine on this thread.
    auto vocab = read_bytes(leg / "vocab.spm");
    auto engine = engine::Engine::create(*weights::Weights::load_mmapped(leg / "model.bin"),
                                         spm::SpmVocab::from_bytes(vocab), spm::SpmVocab::from_bytes(vocab));
    auto list = shortlist::Shortlist::load(leg / "lex.bin");
    if (!engine || !list) {
        std::fprintf(stderr, "engine: %s\n", engine ? list.error().c_str() : engine.error().c_str());
        return 1;
    }
    auto reference = std::move(*engine).with_shortlist(std::move(*list));
    auto single_start = Clock::now();
    for (const auto& t : texts)
        if (!reference.translate_long(t)) return 1;
    double single_s = seconds_since(single_start);

    fs::remove_all(root);
    const double pooled_rate = double(kTexts) / pooled_s;
    const double single_rate = double(kTexts) / single_s;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double target = 0.7 * double(std::min(cores, 8u));
    std::printf("offline_mt translate, %zu texts: %.1f sentences/s (%.2f x vs one engine on one thread)\n", kTexts,
                pooled_rate, pooled_rate / single_rate);
    std::printf("offline_mt one engine one thread: %.1f sentences/s (1.00 x vs one engine on one thread)\n",
                single_rate);
    std::printf("offline_mt scaling: %.2f ratio (%.2f x vs target %.2f = 0.7 x min(%u cores, 8))\n",
                pooled_rate / single_rate, pooled_rate / single_rate / target, target, cores);
    std::printf("offline_mt leg load: %.0f ms (%.2f x vs the first job's %.0f ms)\n", load_s * 1000,
                load_s / cold_s, cold_s * 1000);
    return 0;
}
