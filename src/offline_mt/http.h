#pragma once
// The client of the catalogue fetches and of the installs.
#include "http/client.h"
#include "lib/result.h"

namespace kavrel::offline_mt {

inline Result<http::Client> http() {
    // Model files run to hundreds of megabytes: the stall limit, not the usual bound, guards them.
    http::Limits limits = http::default_limits();
    limits.total_timeout = std::chrono::hours(2);
    return http::Client("Kavrel-Desktop", limits);
}

}  // namespace kavrel::offline_mt
