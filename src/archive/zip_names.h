#pragma once
// The entry names of a ZIP archive, read from its central directory in one pass, for callers that
// need the names only (how an archive splits into chapters). Opening through libzip costs a
// time-zone lookup per entry (mktime, which re-reads the zone file and takes glibc's time-zone
// lock when TZ is unset) and an allocation per name; this reads two blocks and keeps the names.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::archive {

class ZipNames {
public:
    std::size_t size() const { return spans_.size(); }
    // The entry's name as `ZipArchive::name` gives it.
    std::string_view name(std::size_t i) const { return {dir_.data() + spans_[i].first, spans_[i].second}; }

private:
    friend std::optional<ZipNames> read_zip_names(const std::filesystem::path& path);
    std::string dir_;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> spans_;  // offset in dir_, length
};

// The names in central-directory order, exactly those `ZipArchive::open` would give. None when
// the archive is not plain enough to be sure of that (no single end record, ZIP64, a name libzip
// would convert from CP437 or take from a Unicode extra field, a malformed extra field, AES
// entries, a directory libzip would refuse...): the caller then opens it with `ZipArchive`.
std::optional<ZipNames> read_zip_names(const std::filesystem::path& path);

}  // namespace kavrel::archive
