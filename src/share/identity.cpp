/*
 * Loads the node's certificate and private key from disk, or makes and saves a new pair when that
 * fails. load_identity drives the rest: read_identity_file decodes the JSON and has
 * identity_parses check the pair, and failing that make_identity builds one for save_identity to
 * write. Both parts are DER bytes in memory and base64 in the file; the fingerprint is not stored
 * but computed again from the certificate.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "lib/atomic_write.h"
#include "lib/digest.h"
#include "lib/log.h"
#include "share/identity.h"

#include "share/share.h"

namespace kavrel::share {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Runs an OpenSSL i2d encoder on a null output pointer, which makes OpenSSL allocate the buffer
// itself. The bytes are copied into the string, and the buffer has to go back through
// OPENSSL_free.
template <class F>
Result<std::string> der_of(F&& encode, std::string_view what) {
    unsigned char* out = nullptr;
    int len = encode(&out);
    if (len <= 0) return fail(openssl_error(what));
    std::string der(reinterpret_cast<char*>(out), std::size_t(len));
    OPENSSL_free(out);
    return der;
}

}  // namespace

std::string openssl_error(std::string_view what) {
    unsigned long code = ERR_get_error();
    // Empties the whole queue, not just the entry reported, so a later failure on this thread
    // cannot show a leftover error.
    ERR_clear_error();
    if (code == 0) return std::string(what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return fmt::format("{}: {}", what, buf);
}

Result<TlsIdentity> make_identity() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail(openssl_error("key generation failed"));
    X509Ptr cert(X509_new());
    if (!cert) return fail(openssl_error("certificate allocation failed"));
    unsigned char serial[16] = {0};
    RAND_bytes(serial, sizeof serial);
    // With the top bit cleared the serial is a positive number that fits 16 bytes; a first byte of
    // 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extension added below.
    X509_set_version(cert.get(), 2);
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    if (bn) {
        BN_set_bit(bn, 0);  // never zero
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
        BN_free(bn);
    }
    // Validity starts a day in the past, so a device whose clock runs a few hours behind does not
    // find the certificate not yet valid. It ends after ten years of 365 days.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kavrel.local"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail(openssl_error("certificate key failed"));
    ExtPtr san(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:kavrel.local"));
    if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1) return fail(openssl_error("certificate name failed"));
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above; a field changed afterwards would make it invalid.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail(openssl_error("certificate signing failed"));

    TlsIdentity id;
    id.cert = TRY(der_of([&](unsigned char** out) { return i2d_X509(cert.get(), out); }, "certificate encoding failed"));
    P8Ptr p8(EVP_PKEY2PKCS8(key.get()));
    if (!p8) return fail(openssl_error("key encoding failed"));
    id.key = TRY(der_of([&](unsigned char** out) { return i2d_PKCS8_PRIV_KEY_INFO(p8.get(), out); }, "key encoding failed"));
    id.fp = fingerprint(id.cert);
    return id;
}

// The d2i functions move the pointer they are given, so they work on the local pointers c and k. A
// key that does not decode leaves p8 null and skips the conversion, and errors queued by parsing
// are dropped because a bad file is an expected case here.
bool identity_parses(const TlsIdentity& id) {
    const auto* c = reinterpret_cast<const unsigned char*>(id.cert.data());
    X509Ptr cert(d2i_X509(nullptr, &c, long(id.cert.size())));
    const auto* k = reinterpret_cast<const unsigned char*>(id.key.data());
    P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &k, long(id.key.size())));
    PkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
    ERR_clear_error();
    return cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
}

Status save_identity(const std::filesystem::path& file, const TlsIdentity& id) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(fmt::format("{}: {}", file.parent_path().string(), ec.message()));
    Json j = Json::object();
    j["cert"] = base64_encode(id.cert);
    j["key"] = base64_encode(id.key);
    const std::string text = j.dump();
    // The suffix is added to the full file name, which keeps the temporary file in the same folder
    // as the target.
    auto temp = file;
    temp += ".tmp";
    // The private key is in this file: owner only, before a single byte is written.
    return write_file_atomic(file, temp, [&](int fd) -> Status {
        if (::fchmod(fd, 0600) != 0) return fail(std::strerror(errno));
        return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    });
}

// Tells two kinds of empty result apart through `readable`: false when the file could not be
// opened or read, as on a first start, and true when its content was read but did not give a
// usable pair. load_identity warns only in the second case.
std::optional<TlsIdentity> read_identity_file(const std::filesystem::path& file, bool& readable) {
    readable = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    readable = true;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    auto j = Json::parse(ss.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto cert = j.find("cert");
    auto key = j.find("key");
    if (cert == j.end() || key == j.end() || !cert->is_string() || !key->is_string()) return std::nullopt;
    auto cert_der = base64_decode_strict(cert->get<std::string>());
    auto key_der = base64_decode_strict(key->get<std::string>());
    if (!cert_der || !key_der) return std::nullopt;
    TlsIdentity id{std::move(*cert_der), std::move(*key_der), ""};
    if (!identity_parses(id)) return std::nullopt;
    id.fp = fingerprint(id.cert);
    return id;
}

std::optional<TlsIdentity> load_identity(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return std::nullopt;
    const auto file = *data_dir / IDENTITY_FILE;
    bool readable = false;
    if (auto id = read_identity_file(file, readable)) return id;
    if (readable) log_warn(LOG_TARGET, fmt::format("Kavrel Share: unreadable {}, making a new identity", file.string()));
    auto made = make_identity();
    if (made) {
        // A pair that cannot be saved is given up, so the node does not announce a fingerprint
        // that would be different after the next start.
        if (auto st = save_identity(file, *made); !st) made = fail(st.error());
    }
    if (!made) {
        log_warn(LOG_TARGET, fmt::format("Kavrel Share: no TLS identity: {}", made.error()));
        return std::nullopt;
    }
    return std::move(*made);
}

}  // namespace kavrel::share
