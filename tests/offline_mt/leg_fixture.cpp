/*
 * Builds small synthetic translation models, writes them as leg folders and loads the same files
 * straight into an engine. The worker's output can then be compared with a translation that did
 * not pass through the worker. The order of the file list matters: the model comes first, then the
 * source vocabulary, then the target one if it is separate.
 */
#include "leg_fixture.h"

#include <gtest/gtest.h>

#include "model_writer.h"
#include "support/temp_dir.h"

namespace kavrel::offline_mt::test {

namespace {
std::string str(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Strips only ASCII white space: the space and the range from tab to carriage return.
std::string trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return std::string(s);
}
}  // namespace

std::vector<LegFile> leg_files_of(const LegShape& shape) {
    drovask::testing::SyntheticModel m;
    m.vocab = shape.model_vocab;
    m.zero_last_norm = true;
    m.output_bias.assign(m.vocab, 0.0f);
    // Far above the zero bias of the other tokens, so this one wins at each step. The index is not
    // checked: the winner must be below model_vocab.
    m.output_bias[shape.winner] = 100.0f;
    if (shape.lex) m.output_bias[7] = 50.0f;  // the best the shortlist leaves
    std::vector<LegFile> files{{"model.bin", "model", str(drovask::testing::synthetic_model(m).bytes())}};
    std::string target = str(drovask::testing::synthetic_vocab(shape.model_vocab));
    if (shape.separate_vocab) {
        files.push_back({"srcvocab.spm", "srcvocab", str(drovask::testing::synthetic_vocab(shape.source_vocab))});
        files.push_back({"trgvocab.spm", "trgvocab", target});
    } else {
        // One file serves both sides, with its size taken from source_vocab.
        files.push_back({"vocab.spm", "vocab", str(drovask::testing::synthetic_vocab(shape.source_vocab))});
    }
    if (shape.lex) {
        // Every source id may only become the end token or t7: a run of t7 instead of the winner.
        std::vector<std::vector<std::uint32_t>> lists(shape.model_vocab, std::vector<std::uint32_t>{7});
        files.push_back({"lex.bin", "lex", str(drovask::testing::shortlist_bytes(1, lists))});
    }
    return files;
}

void write_leg(const std::filesystem::path& folder, const LegShape& shape, const std::string& version) {
    // "VERSION" is written last, since a folder without it does not count as installed.
    for (const auto& f : leg_files_of(shape)) kavrel::test::write_file(folder / f.name, f.bytes);
    kavrel::test::write_file(folder / "VERSION", version);
}

drovask::engine::Engine engine_of(const LegShape& shape) {
    kavrel::test::TempDir t;
    LegShape plain = shape;
    // The shortlist is left out, so this engine answers with the winner even for a shape whose
    // folder would give t7.
    plain.lex = false;
    auto files = leg_files_of(plain);
    for (const auto& f : files) kavrel::test::write_file(t / f.name, f.bytes);
    // On Linux a mapping stays readable after its file is deleted, so the engine can outlive the
    // temporary folder.
    auto w = drovask::weights::Weights::load_mmapped(t / "model.bin");
    EXPECT_TRUE(w) << w.error();
    auto bytes = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    auto source = drovask::spm::SpmVocab::from_bytes(bytes(files[1].bytes));
    // With separate vocabularies the target is element 2; otherwise element 1 is read a second
    // time.
    auto target = drovask::spm::SpmVocab::from_bytes(bytes(files[shape.separate_vocab ? 2 : 1].bytes));
    auto e = drovask::engine::Engine::create(std::move(*w), std::move(source), std::move(target));
    EXPECT_TRUE(e) << e.error();
    e->set_shared_vocabulary(!shape.separate_vocab);
    return std::move(*e);
}

// A failed translation is recorded as a test failure and gives an empty text, so the caller can go
// on.
std::string by_hand(const drovask::engine::Engine& e, const std::string& text) {
    auto t = e.translate_long(text);
    EXPECT_TRUE(t) << t.error();
    return t ? trim(*t) : std::string();
}

}  // namespace kavrel::offline_mt::test
