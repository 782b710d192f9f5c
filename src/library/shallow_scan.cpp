/*
 * Holds the per-thread shallow-listing flags and switches them for a scope's life; scopes do not
 * nest, since an inner one's end turns shallow mode off.
 */
#include "library/shallow_scan.h"

namespace kavrel::library {

thread_local bool SHALLOW_SCAN = false;
thread_local bool SHALLOW_SAW_EXPANDABLE = false;

ShallowScanScope::ShallowScanScope() {
    SHALLOW_SAW_EXPANDABLE = false;
    SHALLOW_SCAN = true;
}

ShallowScanScope::~ShallowScanScope() { SHALLOW_SCAN = false; }

bool ShallowScanScope::saw_expandable() const { return SHALLOW_SAW_EXPANDABLE; }

}  // namespace kavrel::library
