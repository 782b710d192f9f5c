#pragma once
// Deleting series: library folders sent to the desktop trash after the library-bounds test.
#include <string>
#include <vector>

#include "lib/result.h"

namespace kavrel::library {

// Sends each entry of `paths` that lies strictly inside one of `library_roots` (real locations,
// links resolved) to the trash, in order, stopping at the first refusal. Answers the entries, as
// passed, that went to the trash; entries that no longer exist are passed over.
Result<std::vector<std::string>> delete_series_blocking(const std::vector<std::string>& library_roots,
                                                        const std::vector<std::string>& paths);

}  // namespace kavrel::library
