#pragma once
// One glossary pair the reader set for a series: source term and its fixed translation.
#include <string>

namespace kavrel {

struct GlossaryTerm {
    std::string from;
    std::string to;
};

}  // namespace kavrel
