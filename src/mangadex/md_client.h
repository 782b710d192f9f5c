#pragma once
// What the module's own files share.
#include "lib/text.h"
#include "mangadex/mangadex.h"

namespace kavrel::mangadex {

// The wait after failed attempt k (from 1) of 3: 400 ms × k, none after the last.
void retry_pause(int failed_attempt);

inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

}  // namespace kavrel::mangadex
