#pragma once
// Applying a keep list to a unit: checks, names, transforms, backup, write, commit, and the
// position tables the front end follows the edit with.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lib/args.h"
#include "lib/json.h"
#include "lib/result.h"
#include "library/chapter.h"
#include "page_edit/transform.h"
#include "page_edit/unit.h"
#include "page_edit/write_plan.h"

namespace kavrel::page_edit {

struct PageEditKeep {
    std::uint64_t id = 0;
    std::int32_t rotate = 0;
    std::optional<std::string> half;
    std::optional<std::array<float, 4>> crop;
    std::optional<std::uint64_t> chapter;
    std::optional<std::string> newVolume;
};

struct EditProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string label;
};
KAVREL_JSON_RECORD(EditProgress, done, total, label)

struct PageEditResult {
    std::string undoId;
    std::uint64_t kept = 0;
    std::uint64_t deleted = 0;
    std::uint64_t changedFiles = 0;
    std::vector<std::array<std::uint64_t, 4>> remap;
    std::vector<std::array<std::uint64_t, 2>> chapterMap;
    std::vector<std::string> warnings;
};
KAVREL_JSON_RECORD(PageEditResult, undoId, kept, deleted, changedFiles, remap, chapterMap, warnings)

// A list argument read element by element by `one` (the args, the element, its JSON pointer), with
// the bridge's message form for the first failure.
template <class T, class One>
Result<std::vector<T>> read_list(const Args& args, std::string_view key, One one) {
    auto value = TRY(args.get<Json>(key));
    auto wrap = [&](std::string_view detail) {
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, args.command(), detail));
    };
    if (!value.is_array())
        return wrap(fmt::format("invalid type: {}, expected a sequence", args_detail::json_type_name(value)));
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        Result<T> item = one(args, value[i], fmt::format("/{}/{}", key, i));
        if (!item) return wrap(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

// The keep list under `key`: a repeated key, a null rotate or a crop not of four numbers is an
// argument error.
Result<std::vector<PageEditKeep>> read_keep(const Args& args, std::string_view key);

std::string sub_name(std::string_view name, std::string_view suffix);
std::string split_name(std::string_view name, std::uint64_t k);
std::string with_ext(std::string_view name, std::string_view ext);
std::string ext_of(const std::filesystem::path& p);

// Clockwise degrees to 0, 90, 180 or 270 (rounded down after the remainder).
std::uint32_t norm_rotate(std::int32_t degrees);
// Non-finite values to 0, each clamped to [0, 0.45]; none when no value reaches 0.001.
std::optional<Crop> norm_crop(const std::optional<std::array<float, 4>>& crop);

Result<PageEditResult> apply_impl(const std::filesystem::path& series, const std::vector<std::uint64_t>& indices,
                                  const std::string& sig, const std::vector<PageEditKeep>& keep,
                                  const std::string& title, const EditProgressFn& progress);

// A chapter (listing index before the edit) or a new volume (numbered from 0); never equal.
struct Target {
    bool volume = false;
    std::uint64_t n = 0;
    bool operator==(const Target&) const = default;
};

struct Provisional {
    std::uint64_t chapter = 0;
    std::uint64_t page = 0;
    Target target;
    std::uint64_t index = 0;
};

struct NewVolume {
    std::filesystem::path path;
    std::string name;
};

struct RemapOut {
    std::vector<std::array<std::uint64_t, 4>> remap;
    std::vector<std::array<std::uint64_t, 2>> chapter_map;
    std::vector<std::string> warnings;
};

std::vector<Provisional> plan_remap(const std::vector<Target>& targets, const std::vector<Assign>& assigns,
                                    const std::vector<UnitPage>& pages, const std::vector<std::uint64_t>& uses);

using OldListing = std::vector<std::pair<std::filesystem::path, std::optional<std::string>>>;

RemapOut finish_remap(const std::filesystem::path& series, const OldListing& old_listing,
                      const std::vector<Provisional>& provisional, const std::vector<Assign>& assigns,
                      const std::vector<UnitPage>& pages, const std::vector<std::uint64_t>& uses,
                      const std::vector<NewVolume>& volumes, const std::vector<std::filesystem::path>& converted,
                      const std::string& undo_id);

}  // namespace kavrel::page_edit
