#pragma once
// The catalogue of downloadable translation models: reading its records, language codes, legs,
// and choosing each leg's files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "offline_mt/offline_mt.h"

namespace kavrel::offline_mt {

struct Attachment {
    std::string location;
    std::uint64_t size = 0;  // of the compressed download, as declared
};

struct Record {
    std::string name;
    std::string file_type;
    std::string source_language;
    std::string target_language;
    std::string version;
    std::optional<std::string> decompressed_hash;
    Attachment attachment;
};

using Records = std::shared_ptr<const std::vector<Record>>;

// Unreadable records are left out; fails only when the body itself cannot be read.
Result<std::vector<Record>> parse_records(std::string_view text);

std::string code(std::string_view tag);
std::vector<Leg> legs(std::string_view source, std::string_view target);
std::vector<std::uint64_t> version_key(std::string_view version);
bool supported(const Record& r);
const Record* pick(const std::vector<Record>& records, std::string_view kind, const Leg& leg);
// model, then vocab or srcvocab and trgvocab, then lex when there is one.
std::optional<std::vector<Record>> leg_files(const std::vector<Record>& records, const Leg& leg);

// Memory, then network, then "records.json". Blocks on the network.
Result<Records> fetch_records();
// The text of "records.json" in the translator folder; none when it cannot be read.
std::optional<std::string> cached_catalogue(const std::filesystem::path& dir);
// The catalogue in memory, if a fetch of this run succeeded.
Records records_in_memory();

}  // namespace kavrel::offline_mt
