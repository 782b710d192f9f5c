#pragma once
// Where files named on a command line (this process's or a second launch's) are handed over.
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::shell {

// Takes the candidate paths of one launch, in order: this process's arguments unchanged, or a second
// launch's joined onto its working directory. Called on the main thread; returns at once.
void queue_open_files(std::vector<std::filesystem::path> candidates);

// A second launch's arguments after the program path, each joined onto its working directory (an
// absolute argument stands as it is).
std::vector<std::filesystem::path> second_launch_paths(const std::vector<std::string>& argv,
                                                       const std::filesystem::path& cwd);

}  // namespace kavrel::shell
