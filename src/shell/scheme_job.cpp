/*
 * Runs the answer function for one scheme request and turns any exception into a response.
 */
#include "shell/scheme_job.h"

#include "shell/scope_cors.h"

namespace kavrel::shell {

SchemeResponse run_scheme_job(std::string_view scheme, const SchemeRequest& request,
                              const std::optional<std::string>& origin, const SchemeAnswer& answer) {
    SchemeResponse response;
    try {
        response = answer(scheme, request);
    } catch (...) {
        // A fresh object, so nothing half filled gets out; it also skips the cross-origin step.
        SchemeResponse failed;
        failed.status = 500;
        return failed;
    }
    if (scheme == "reader") scope_cors(response, origin);
    return response;
}

}  // namespace kavrel::shell
