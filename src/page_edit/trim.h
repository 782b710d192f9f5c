#pragma once
// Margin suggestions for scanned pages with a clearly white or black border.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.h"
#include "lib/result.h"
#include "page_edit/transform.h"

namespace kavrel::page_edit {

struct TrimItem {
    std::uint64_t id = 0;
    std::optional<std::string> half;
};

// The items under `key`: "id" required, "half" optional.
Result<std::vector<TrimItem>> read_trim_items(const Args& args, std::string_view key);

using Margins = std::array<float, 4>;  // left, top, right, bottom

// Never fails: an image that can't be read, or a border that is not plain paper, gives zeros.
Margins detect_margins(std::span<const std::uint8_t> bytes, std::optional<Half> half);

Result<std::vector<Margins>> trim_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                       const std::vector<TrimItem>& items);

}  // namespace kavrel::page_edit
