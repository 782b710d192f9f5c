#pragma once
// One read of a folder's direct entries, kept open so that the several rules a series listing
// applies to the same folder (volume folders, marker-named volumes, chapters) share it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dir_reader.h"

namespace kavrel::library {

class DirSnapshot {
public:
    // What a listing of a sub-folder has shown: not looked at yet, at least one entry, none,
    // or it could not be listed.
    enum class Fill : unsigned char { Unknown, NonEmpty, Empty, Unreadable };

    explicit DirSnapshot(const std::filesystem::path& folder);

    bool ok() const { return reader_.ok(); }
    const std::filesystem::path& folder() const { return folder_; }
    int fd() const { return reader_.fd(); }
    size_t size() const { return entries_.size(); }

    const char* name_ptr(size_t i) const { return names_.data() + entries_[i].offset; }
    std::string_view name(size_t i) const { return {name_ptr(i), entries_[i].length}; }
    std::filesystem::path path(size_t i) const { return folder_ / name(i); }
    // The entry's kind with links followed (a metadata read only for links and unknown types).
    EntryKind kind(size_t i) const;

    Fill fill(size_t i) const { return entries_[i].fill; }
    void set_fill(size_t i, Fill f) const { entries_[i].fill = f; }
    // The sub-folder yields at least one entry (remembered, so a second rule costs nothing).
    bool sub_has_entries(size_t i) const;
    // An entry of this name but for ASCII case is a folder (links followed). A sub-folder the read
    // did not show need not be opened; the case is left to the open, as file systems differ in it.
    bool may_hold_dir(std::string_view name) const;

    // The volume-folder rule's answer for this read (output_dirs), kept so that the listing and
    // the volume count of one scan work it out once.
    using VolumeFolders = std::optional<std::vector<std::filesystem::path>>;
    const std::optional<VolumeFolders>& volume_folders_memo() const { return volume_folders_; }
    void set_volume_folders_memo(VolumeFolders v) const { volume_folders_ = std::move(v); }

private:
    struct Entry {
        std::uint32_t offset;
        std::uint32_t length;
        unsigned char d_type;
        mutable EntryKind kind;
        mutable bool kind_known;
        mutable Fill fill;
    };
    std::filesystem::path folder_;
    DirReader reader_;
    std::string names_;  // every name, each followed by a NUL
    std::vector<Entry> entries_;
    mutable std::optional<VolumeFolders> volume_folders_;
};

}  // namespace kavrel::library
