#include "library/shallow_scan.h"

namespace kavrel::library {

thread_local bool SHALLOW_SCAN = false;
thread_local bool SHALLOW_SAW_EXPANDABLE = false;

}  // namespace kavrel::library
