/*
 * Binds the general cross-origin rule to the shell's own test for origins.
 */
#include "shell/scope_cors.h"

#include "shell/own_origins.h"

namespace kavrel::shell {

void scope_cors(SchemeResponse& response, const std::optional<std::string>& origin) {
    kavrel::scope_cors(response, origin, is_own_origin);
}

}  // namespace kavrel::shell
