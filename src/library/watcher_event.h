#pragma once
// One change that the file-system watcher saw.
#include <filesystem>
#include <vector>

namespace kavrel::library {

enum class ChangeKind {
    Create,
    Remove,
    Modify,  // file contents written
    Rename,  // one half of a rename, or both
};

struct FsEvent {
    ChangeKind kind;
    std::vector<std::filesystem::path> paths;  // two for a rename whose halves were both seen
};

}  // namespace kavrel::library
