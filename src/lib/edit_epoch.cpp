/*
 * Keeps epochs rising: after 500, clock readings of 499 and 500 both give 501.
 */
#include "lib/edit_epoch.h"

namespace kavrel::page_edit {

std::uint64_t next_epoch(std::uint64_t previous, std::uint64_t now_ms) {
    return now_ms > previous ? now_ms : previous + 1;
}

}  // namespace kavrel::page_edit
