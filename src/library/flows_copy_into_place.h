#pragma once
// A folder copy that appears under its final name only when it is whole. It is made in a hidden
// temporary folder beside the target and renamed into place, so a copy cut short (a crash, a kill)
// never looks like the finished one; the next copy to the same target removes that temporary
// and starts again.
#include <filesystem>

#include "lib/result.h"

namespace kavrel::library {

// ".<name>.kavrel-copy" beside `target`; a name too long for that gets a hash of itself instead.
std::filesystem::path copy_temporary_of(const std::filesystem::path& target);

// Copies `source` (copy_dir_all) to the temporary of `target`, writes it to disk and renames it
// to `target`, which must not exist. A temporary left by an earlier copy that was cut short is
// removed first; one that another copy is still writing answers the "destination holds it"
// message. A failure removes the temporary; `target` is never a partial copy.
Status copy_dir_into_place(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace kavrel::library
