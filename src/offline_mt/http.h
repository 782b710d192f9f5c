#pragma once
// The client of the catalogue fetches and of the installs.
#include "http/client.h"
#include "lib/result.h"

namespace kavrel::offline_mt {

inline Result<http::Client> http() { return http::Client("Kavrel-Desktop"); }

}  // namespace kavrel::offline_mt
