/*
 * Builds the script hashes and the header text of the Content-Security-Policy. Hashes registered
 * at run time sit in one process-wide list behind a mutex, while csp_header works on its arguments
 * alone, so a caller passes it the hashes to allow.
 */
#include "appconfig/csp.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <mutex>

namespace kavrel {

namespace {
struct InjectedHashes {
    std::mutex mutex;
    std::vector<std::string> hashes;
};
InjectedHashes& injected() {
    static InjectedHashes state;
    return state;
}
}  // namespace

std::string csp_script_hash(std::string_view script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // Base64 of 32 digest bytes takes 4 * 11 = 44 characters, plus one for the terminating NUL
    // that EVP_EncodeBlock writes but leaves out of its count.
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "sha256-" + std::string(reinterpret_cast<char*>(b64), std::size_t(n));
}

void add_csp_script_hash(std::string hash) {
    auto& s = injected();
    std::lock_guard lock(s.mutex);
    if (std::find(s.hashes.begin(), s.hashes.end(), hash) == s.hashes.end()) s.hashes.push_back(std::move(hash));
}

std::vector<std::string> csp_script_hashes() {
    auto& s = injected();
    std::lock_guard lock(s.mutex);
    return s.hashes;
}

std::string csp_header(const std::map<std::string, std::string>& directives,
                       std::span<const std::string> script_hashes) {
    std::string out;
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        if (!sources.empty()) out += ' ' + sources;
        if (name == "script-src") {
            // CSP wants each hash in single quotes; without a script-src directive none is
            // written.
            for (const auto& h : script_hashes) out += " '" + h + "'";
        }
    }
    return out;
}

}  // namespace kavrel
