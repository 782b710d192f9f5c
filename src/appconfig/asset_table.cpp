/*
 * Indexes the embedded assets by key and unpacks their bodies on request.
 */
#include "appconfig/asset_table.h"

#include "appconfig/brotli_decode.h"

namespace kavrel {

// The table and its index only view the caller's arrays and key text, which must outlive it. If a
// key occurs twice, the first entry wins.
AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::span<const EmbeddedBody> bodies)
    : assets_(assets), bodies_(bodies) {
    index_.reserve(assets.size());
    for (std::size_t i = 0; i < assets.size(); ++i) index_.emplace(assets[i].key, i);
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &assets_[it->second];
}

Result<std::vector<std::uint8_t>> AssetTable::decompress(const EmbeddedAsset& asset) const {
    if (asset.body >= bodies_.size()) return fail("asset table: body index out of range");
    const EmbeddedBody& body = bodies_[asset.body];
    // A new buffer is decompressed on each call; nothing is cached.
    return brotli_decompress({body.data, body.size}, body.raw_size);
}

const AssetTable& embedded_assets() {
    static const AssetTable table(generated::asset_entries(), generated::asset_bodies());
    return table;
}

}  // namespace kavrel
