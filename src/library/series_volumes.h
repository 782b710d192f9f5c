#pragma once
// How many volumes a series has, and for a series organized in volumes, which chapters make up
// each volume and how large it is.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "library/chapter.h"

namespace kavrel::library {

struct VolumeSummary {
    std::uint32_t count = 1;
    bool volume_archives = false;    // the series' archives are themselves volumes
    bool volumes_estimated = false;  // the count is guessed from the chapter count
    bool operator==(const VolumeSummary&) const = default;
};

// From volume folders, else from the listing's archives, else estimated at eight chapters a volume.
// `chapters` is the series listing with organized volumes included.
VolumeSummary volume_info(const std::filesystem::path& series, const std::vector<Chapter>& chapters);

// The name carries a volume marker ("v01", "Vol. 3", "Tome 12", ...).
bool is_volume_like_name(std::string_view name);

struct SeriesVolumeChapter {
    double num = 0;
    std::uint64_t index = 0;  // position in the series' cached chapter listing
};
KAVREL_JSON_RECORD(SeriesVolumeChapter, num, index)

struct SeriesVolume {
    double n = 0;
    std::vector<SeriesVolumeChapter> chapters;
    std::uint64_t bytes = 0;
};
KAVREL_JSON_RECORD(SeriesVolume, n, chapters, bytes)

// The per-volume breakdown of a series organized by volume folders or by multi-chapter archives;
// none for any other series.
std::optional<std::vector<SeriesVolume>> series_volumes_impl(const std::filesystem::path& series);

// series_volumes
void register_series_volumes_commands(CommandTable& table);

}  // namespace kavrel::library
