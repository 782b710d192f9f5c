// kavrel-testhost: the core without a display, over loopback HTTP.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "appconfig/deployment.h"
#include "http/service_addresses.h"
#include "lib/scheme.h"
#include "opds_tunnel/opds_tunnel.h"
#include "plugins/updater_plugin.h"
#include "share/discovery.h"
#include "share/share.h"
#include "testhost/host_server.h"
#include "testhost/test_recognizer.h"

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: kavrel-testhost [--port N] [--web DIR] [--test-events] [--test-recognizer FILE] [--machine-id ID] [--service NAME=URL]... [--deployment NAME=VALUE]... [--update-target FILE] [--tunnel-ca FILE] [--share-peer KEY=VALUE,...]...\n");
}
}  // namespace

int main(int argc, char** argv) {
    kavrel::testhost::HostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) options.port = std::atoi(argv[++i]);
        else if (a == "--web" && i + 1 < argc) options.web_dir = argv[++i];
        else if (a == "--test-events") options.test_events = true;
        else if (a == "--test-recognizer" && i + 1 < argc) {
            // Canned text boxes per page, so the translation pipeline can run without a recogniser.
            auto recognizer = kavrel::testhost::load_test_recognizer(argv[++i]);
            if (!recognizer) {
                std::fprintf(stderr, "kavrel-testhost: %s\n", recognizer.error().c_str());
                return 2;
            }
            kavrel::ocr::set_recognizer(std::move(*recognizer));
        }
        else if (a == "--service" && i + 1 < argc) {
            // An outside service pointed at a local fake.
            if (auto set = kavrel::http::set_service_address_from_flag(argv[++i]); !set) {
                std::fprintf(stderr, "kavrel-testhost: %s\n", set.error().c_str());
                return 2;
            }
        }
        else if (a == "--deployment" && i + 1 < argc) {
            // The maker's service, the update feed and its key pointed at a local fake.
            if (auto set = kavrel::set_deployment_from_flag(argv[++i]); !set) {
                std::fprintf(stderr, "kavrel-testhost: %s\n", set.error().c_str());
                return 2;
            }
        }
        // An update installs into this file instead of over the host's own program.
        else if (a == "--update-target" && i + 1 < argc) kavrel::set_update_target(std::filesystem::path(argv[++i]));
        // Two hosts on one machine are two share devices when each has its own machine id.
        else if (a == "--machine-id" && i + 1 < argc) kavrel::share::set_machine_id(std::string(argv[++i]));
        // A test relay's certificate authority, trusted by the tunnel agent beside the system's.
        else if (a == "--tunnel-ca" && i + 1 < argc) kavrel::opds_tunnel::trust_extra_ca(std::filesystem::path(argv[++i]));
        // A peer every share node of this host knows from the start, as if mDNS had found it.
        else if (a == "--share-peer" && i + 1 < argc) {
            auto service = kavrel::share::service_from_flag(argv[++i]);
            if (!service) {
                std::fprintf(stderr, "kavrel-testhost: %s\n", service.error().c_str());
                return 2;
            }
            kavrel::share::hand_service(std::move(*service));
        }
        else {
            usage();
            return 2;
        }
    }
    // With TZ unset, every local-time conversion (libzip converts each entry's DOS time) re-reads
    // /etc/localtime; pin it once before any thread starts.
    setenv("TZ", ":/etc/localtime", 0);

    // Block the stop signals before any thread starts, so that sigwait() below receives them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    kavrel::run_module_setup(kavrel::app_dirs_from_env());
    kavrel::testhost::HostServer host(options);
    int port = host.start();
    if (port < 0) {
        std::fprintf(stderr, "kavrel-testhost: cannot listen on 127.0.0.1:%d\n", options.port);
        return 1;
    }
    // Addresses the core builds must reach this host, not the desktop's custom schemes.
    for (const char* scheme : {"reader", "music"})
        kavrel::set_scheme_base(scheme, fmt::format("http://127.0.0.1:{}/scheme/{}/", port, scheme));
    std::printf("listening on 127.0.0.1:%d\n", port);
    std::fflush(stdout);

    int sig = 0;
    sigwait(&set, &sig);
    host.stop();
    // Handler and pool threads that are not joined may still run (a thumbnail, a feed's digest):
    // exit's clean-up (OpenSSL's own among it) would free what they use under them.
    std::fflush(nullptr);
    std::_Exit(0);
}
