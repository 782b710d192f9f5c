#pragma once
// An HTTP server whose GET /scheme/<scheme>/... requests bypass the library's own request and
// answer handling: the library answers some Range headers itself before any handler runs and
// rewrites a handler's 206 answers, while a scheme's answer must reach the client exactly as the
// scheme function made it. Every other request is served by the library as usual.
#include <httplib.h>

#include <functional>
#include <string>

#include "lib/scheme.h"

namespace kavrel::testhost {

class SchemePassServer : public httplib::Server {
public:
    using SchemeHandler = std::function<SchemeResponse(const std::string& scheme, const SchemeRequest& request)>;
    explicit SchemePassServer(SchemeHandler handler) : handler_(std::move(handler)) {}

private:
    bool process_and_close_socket(socket_t sock) override;

    SchemeHandler handler_;
};

}  // namespace kavrel::testhost
