#pragma once
// Where files named on a command line (this process's or a second launch's) are handed over.
#include <filesystem>
#include <vector>

namespace kavrel::shell {

// Takes the candidate paths of one launch, in order: this process's arguments unchanged, or a second
// launch's joined onto its working directory. Called on the main thread; returns at once: which
// candidates are openable is a file-system question, answered by the opened-files queue on the pool.
void queue_open_files(std::vector<std::filesystem::path> candidates);

}  // namespace kavrel::shell
