/*
 * Sets up what a TLS test needs on loopback: a certificate and key written to a directory, a port
 * the kernel picked as unused, and a child process serving that certificate. make_cert has to run
 * before a TlsImpostor is built on the same directory, because the child reads cert.pem and
 * key.pem from there. The constructor waits for the server to accept connections, and the
 * destructor ends it.
 */
#pragma once
// Certificates made for a test and `openssl s_server` presenting one of them on 127.0.0.1.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "node_support.h"
#include "share/share.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::share::test_support {

// A self-signed P-256 certificate valid from `from_days` to `to_days` (relative to now), written
// as cert.pem and key.pem into `dir`; its fingerprint.
inline std::string make_cert(const std::filesystem::path& dir, const char* common_name, long from_days, long to_days) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // X.509 counts versions from zero, so 2 means v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    // Offsets are seconds from now and may be negative: -10 and -1 days give -864000 and -86400,
    // an expired certificate.
    X509_gmtime_adj(X509_getm_notBefore(x), from_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), to_days * 86400);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // Comes after the CN is added, since the issuer gets a copy of the name as it is now.
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    FILE* c = std::fopen((dir / "cert.pem").c_str(), "w");
    PEM_write_X509(c, x);
    std::fclose(c);
    FILE* k = std::fopen((dir / "key.pem").c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence OPENSSL_free below. The
    // fingerprint covers these DER bytes, not the PEM text.
    const int len = i2d_X509(x, &der);
    std::string fp = fingerprint(std::string(reinterpret_cast<char*>(der), std::size_t(len)));
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return fp;
}

// Binds with the port left at zero so the kernel picks one, then reads it back with getsockname.
inline std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// `openssl s_server -www` with the certificate in `dir`; stopped when it goes.
struct TlsImpostor {
    std::uint16_t port = free_port();
    pid_t pid = -1;

    explicit TlsImpostor(const std::filesystem::path& dir) {
        pid = ::fork();
        if (pid == 0) {
            const std::string accept = fmt::format("127.0.0.1:{}", port);
            const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
                     "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // If exec fails, the child exits with 127 and nothing listens, so the failure shows up
        // here.
        const bool listening = kavrel::test::eventually([&] {
            int fd = connect_tcp(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
        if (!listening) ADD_FAILURE() << "openssl s_server did not start";
    }
    ~TlsImpostor() {
        // After a failed fork pid is -1, and kill(-1) would signal every process it may reach.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace kavrel::share::test_support
