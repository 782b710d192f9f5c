#pragma once
// Leg folders of small synthetic models whose output bias makes every translation a run of one
// token ("t{winner}"), so tests can tell which model translated a text.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "drovask/engine.h"

namespace kavrel::offline_mt::test {

struct LegShape {
    std::uint32_t winner = 5;       // the token every translation repeats
    std::size_t model_vocab = 32;   // rows of the model's embeddings
    std::size_t source_vocab = 32;  // pieces of the source vocabulary
    bool separate_vocab = false;    // "srcvocab." and "trgvocab." instead of "vocab."
    bool lex = false;               // a "lex." shortlist
};

struct LegFile {
    std::string name;
    std::string kind;  // the catalogue's file kind
    std::string bytes;
};

std::vector<LegFile> leg_files_of(const LegShape& shape);

// The files and "VERSION" into `folder`.
void write_leg(const std::filesystem::path& folder, const LegShape& shape, const std::string& version = "3.1");

// The engine the worker should build from those files.
drovask::engine::Engine engine_of(const LegShape& shape);

// Translation the worker's way: translate_long, then white space trimmed.
std::string by_hand(const drovask::engine::Engine& e, const std::string& text);

}  // namespace kavrel::offline_mt::test
