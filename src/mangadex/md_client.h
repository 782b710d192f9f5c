#pragma once
// What the module's retrying calls share.
#include "mangadex/mangadex.h"

namespace kavrel::mangadex {

// The wait after failed attempt k (from 1) of 3: 400 ms × k, none after the last.
void retry_pause(int failed_attempt);

}  // namespace kavrel::mangadex
