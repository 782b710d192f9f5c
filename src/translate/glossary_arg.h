#pragma once
// Reads the optional `glossary` command argument: an array of {"from", "to"?} objects (each key
// once, others ignored) or [from] / [from, to]. Absent or null is an empty glossary; anything else
// malformed fails with the bridge's invalid-argument error for the key.
#include <string_view>
#include <vector>

#include "history/glossary_term.h"
#include "lib/args.h"

namespace kavrel::translate {

Result<std::vector<GlossaryTerm>> read_glossary(const Args& args, std::string_view key = "glossary");

}  // namespace kavrel::translate
