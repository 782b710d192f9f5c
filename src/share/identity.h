#pragma once
// The node's certificate and key, kept in the identity file of the data folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/digest.h"
#include "lib/result.h"
#include "share/share.h"

namespace kavrel::share {

// `what` and the first queued OpenSSL error, which is cleared.
std::string openssl_error(std::string_view what);

// A P-256 key and a self-signed certificate for "kavrel.local".
Result<TlsIdentity> make_identity();
Status save_identity(const std::filesystem::path& file, const TlsIdentity& id);
// The certificate and key parse and belong together.
bool identity_parses(const TlsIdentity& id);

}  // namespace kavrel::share
