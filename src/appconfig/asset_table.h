#pragma once
// The front end's build output, compressed with brotli and compiled into the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.h"

namespace kavrel {

// One stored body; several keys may share it when their files are byte-identical.
struct EmbeddedBody {
    const unsigned char* data;
    std::size_t size;      // compressed
    std::size_t raw_size;  // decompressed
};

struct EmbeddedAsset {
    std::string_view key;  // "/index.html", "/assets/index-1a2b.js", ...
    std::uint32_t body;    // index into the bodies
    std::span<const std::string_view> script_hashes;  // "sha256-..." of an HTML file's inline scripts
};

class AssetTable {
public:
    AssetTable(std::span<const EmbeddedAsset> assets, std::span<const EmbeddedBody> bodies);

    // The entry stored under exactly this key ("/index.html").
    const EmbeddedAsset* find(std::string_view key) const;
    Result<std::vector<std::uint8_t>> decompress(const EmbeddedAsset& asset) const;

    std::size_t size() const { return assets_.size(); }
    std::span<const EmbeddedAsset> entries() const { return assets_; }

private:
    std::span<const EmbeddedAsset> assets_;
    std::span<const EmbeddedBody> bodies_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

// The table built from web/dist when the program was built (empty when there was none).
const AssetTable& embedded_assets();

namespace generated {
// Defined by the build's generated asset source.
std::span<const EmbeddedAsset> asset_entries();
std::span<const EmbeddedBody> asset_bodies();
}  // namespace generated

}  // namespace kavrel
