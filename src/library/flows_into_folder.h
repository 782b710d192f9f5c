#pragma once
// What moving and copying a folder into another folder share, up to the target's path.
#include <filesystem>
#include <string>

#include "lib/result.h"

namespace kavrel::library {

inline constexpr const char* INTO_ITSELF = "No se puede mover una carpeta dentro de sí misma.";
inline constexpr const char* DEST_HAS_IT = "El destino ya contiene una carpeta con ese nombre.";

// Checks that `path` exists and has a name and that `dest_dir` is neither the folder itself nor
// inside it (links resolved), all before any change; then creates `dest_dir` with its parents.
// Answers `dest_dir` joined with the folder's name.
Result<std::filesystem::path> prepare_into_folder(const std::string& path, const std::string& dest_dir);

}  // namespace kavrel::library
