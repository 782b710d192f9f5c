/*
 * Reads a folder once into a shared name buffer plus small entry records, and answers later
 * questions from them. Kind and fill are found on first request and remembered in mutable fields,
 * so even const calls write to the object.
 */
#include "library/dir_snapshot.h"

#include "lib/text.h"

namespace kavrel::library {

DirSnapshot::DirSnapshot(const std::filesystem::path& folder) : folder_(folder), reader_(folder) {
    reader_.each([&](const char* name, size_t len, unsigned char d_type) {
        // Entries hold offsets, not pointers, because names_ may move as it grows. With the NUL
        // included, "ab" starts at 0 and the next name at 3.
        entries_.push_back(Entry{std::uint32_t(names_.size()), std::uint32_t(len), d_type, EntryKind::None, false,
                                 Fill::Unknown});
        names_.append(name, len + 1);
        return true;
    });
}

EntryKind DirSnapshot::kind(size_t i) const {
    const Entry& e = entries_[i];
    if (!e.kind_known) {
        e.kind = reader_.kind(name_ptr(i), e.d_type);
        e.kind_known = true;
    }
    return e.kind;
}

bool DirSnapshot::may_hold_dir(std::string_view name) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (ascii_iequals(this->name(i), name) && kind(i) == EntryKind::Dir) return true;
    return false;
}

bool DirSnapshot::sub_has_entries(size_t i) const {
    const Entry& e = entries_[i];
    if (e.fill == Fill::Unknown) {
        DirReader sub(fd(), name_ptr(i));
        e.fill = !sub.ok() ? Fill::Unreadable : sub.has_any_entry() ? Fill::NonEmpty : Fill::Empty;
    }
    return e.fill == Fill::NonEmpty;
}

}  // namespace kavrel::library
