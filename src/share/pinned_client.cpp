// The client of a push. Peers carry self-signed certificates that no authority vouches for, so
// over HTTPS exactly the certificate whose fingerprint the peer announced is accepted: the chain,
// the names and the dates are not looked at, while OpenSSL still checks the handshake signatures
// against that certificate's key.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "http/curl_easy.h"
#include "lib/text.h"
#include "share/send.h"

namespace kavrel::share {

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// With `der` null, i2d_X509 allocates the buffer itself, so it has to be released with
// OPENSSL_free once the bytes are copied.
std::string der_fingerprint(X509* cert) {
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) return {};
    std::string bytes(reinterpret_cast<const char*>(der), std::size_t(len));
    OPENSSL_free(der);
    return fingerprint(bytes);
}

}  // namespace

// The certificate verifier of one client. It stands in for OpenSSL's chain verification, so only
// the leaf's fingerprint counts; the handshake signatures are still OpenSSL's own check.
struct PinnedCert {
    std::string fp;  // lower case

    // Returning 1 lets the handshake go on and 0 ends it. The error is set on the store as well,
    // because OpenSSL reports that value as the verification result.
    static int verify_server_cert(X509_STORE_CTX* store, void* self) {
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        if (leaf && der_fingerprint(leaf) == static_cast<const PinnedCert*>(self)->fp) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    static CURLcode install(CURL*, void* ctx, void* self) {
        auto* ssl_ctx = static_cast<SSL_CTX*>(ctx);
        // Without SSL_VERIFY_PEER a client handshake would continue even after the callback
        // returned 0. `self` points at the pin inside Impl, which sits behind a unique_ptr, so
        // moving the PeerClient does not invalidate it.
        SSL_CTX_set_verify(ssl_ctx, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(ssl_ctx, &PinnedCert::verify_server_cert, self);
        return CURLE_OK;
    }
};

namespace {

// The state of one request. It lives on the stack of perform, and the curl callbacks reach it
// through their data pointers.
struct Exchange {
    CURL* easy = nullptr;
    PeerReply reply;
    // Tells a request that got no answer from a reply whose body broke off later; perform returns
    // a failure for the first and a reply with body_error for the second.
    bool head_done = false;
    const UploadSource* source = nullptr;
    std::uint64_t left = 0;
    std::optional<std::string> source_error;

    static size_t on_header(char* data, size_t size, size_t n, void* self_) {
        auto* self = static_cast<Exchange*>(self_);
        auto line = http::parse_header_line(std::string_view(data, size * n));
        if (line.kind == http::HeaderLine::Kind::End) {
            long status = 0;
            curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
            // An interim answer also ends with an empty line. For 100 followed by 200, the first
            // head is passed over and the status becomes 200.
            if (status >= 200) {
                self->head_done = true;
                self->reply.status = int(status);
            }
        }
        // Any other count would make curl abort the transfer.
        return size * n;
    }
    static size_t on_body(char* data, size_t size, size_t n, void* self_) {
        static_cast<Exchange*>(self_)->reply.body.append(data, size * n);
        return size * n;
    }
    static size_t on_read(char* data, size_t size, size_t n, void* self_) {
        auto* self = static_cast<Exchange*>(self_);
        // A file that grew since it was measured is cut at the announced length.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(size * n, self->left));
        // Returning 0 tells curl that the upload is over. With 10 bytes announced and room for 8,
        // the calls ask for 8, then 2, then stop here.
        if (want == 0) return 0;
        auto got = (*self->source)(std::span<char>(data, want));
        if (!got) {
            // curl reports just that a callback aborted, so the reason is kept here for perform to
            // return.
            self->source_error = got.error();
            return CURL_READFUNC_ABORT;
        }
        self->left -= *got;
        return *got;
    }
};

}  // namespace

struct PeerClient::Impl {
    std::optional<PinnedCert> pin;  // none for plain HTTP
    std::mutex mutex;
    Easy easy{nullptr, &curl_easy_cleanup};

    std::expected<PeerReply, PeerFailure> perform(std::string_view method, const std::string& url,
                                                  const std::string* body, const UploadSource* source,
                                                  std::uint64_t length, std::chrono::milliseconds timeout) {
        // A curl handle must not be used by two threads at once, so requests through one client
        // run one after another; a long upload holds back the others.
        std::lock_guard lock(mutex);
        if (!easy) easy.reset(curl_easy_init());
        CURL* e = easy.get();
        if (!e) return std::unexpected(PeerFailure{curl_easy_strerror(CURLE_OUT_OF_MEMORY), CURLE_OUT_OF_MEMORY});
        curl_easy_reset(e);  // options go, the live connection stays
        char errbuf[CURL_ERROR_SIZE];
        http::set_common_options(e, errbuf);
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(std::chrono::milliseconds(PEER_CONNECT_TIMEOUT).count()));
        // Zero means no overall limit, which is what put passes, since an upload may take as long
        // as its size needs. The connect timeout still applies.
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(timeout.count()));
        curl_easy_setopt(e, CURLOPT_PROXY, "");  // peers are on the local network, never behind a proxy
        if (pin) {
            curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
            // Chain and name checks are replaced by the pin, which also turns peer verification
            // back on for the handshake.
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &PinnedCert::install);
            curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &*pin);
        }
        Exchange x;
        x.easy = e;
        // A string_view need not end in a zero byte, which CURLOPT_CUSTOMREQUEST requires.
        const std::string method_text(method);
        if (source) {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(length));
            curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, long(UPLOAD_CHUNK));
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Exchange::on_read);
            curl_easy_setopt(e, CURLOPT_READDATA, &x);
            x.source = source;
            x.left = length;
        } else if (method == "POST" && body) {
            // curl does not copy POSTFIELDS, so the body must stay alive until perform returns;
            // send holds it as its own parameter. The explicit size allows an empty body or one
            // with zero bytes in it.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body->data());
        } else if (method != "GET") {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_text.c_str());
        }
        curl_slist* headers = nullptr;
        // A header name with nothing after the colon removes the header curl would add by itself.
        // This avoids the wait for a 100 answer before a body is sent, and a form content type on
        // an empty POST.
        headers = curl_slist_append(headers, "Expect:");
        headers = curl_slist_append(headers, body && !body->empty() ? "Content-Type: application/json" : "Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);

        const CURLcode code = curl_easy_perform(e);
        const std::string error = code == CURLE_OK ? std::string() : http::curl_error_text(code, errbuf);
        // The handle outlives this call, but errbuf and the header list do not, so both pointers
        // are cleared before those go away.
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        // The source's own error takes precedence over curl's abort message. If the peer had
        // already answered, its reply is still returned, with the error beside it.
        if (x.source_error) {
            if (!x.head_done) return std::unexpected(PeerFailure{*x.source_error, int(code)});
            x.reply.body_error = *x.source_error;
        }
        if (!x.head_done)
            return std::unexpected(PeerFailure{code == CURLE_OK ? std::string("no answer") : error, int(code)});
        // A connection that breaks after a complete head still yields the status and the part of
        // the body received so far.
        if (code != CURLE_OK && !x.reply.body_error) x.reply.body_error = error;
        return std::move(x.reply);
    }
};

PeerClient::PeerClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PeerClient::PeerClient(PeerClient&&) noexcept = default;
PeerClient& PeerClient::operator=(PeerClient&&) noexcept = default;
// Defined here because destroying the unique_ptr needs the complete Impl type.
PeerClient::~PeerClient() = default;

std::expected<PeerReply, PeerFailure> PeerClient::send(std::string_view method, const std::string& url, std::string body,
                                                       std::chrono::milliseconds timeout) const {
    return impl_->perform(method, url, &body, nullptr, 0, timeout);
}

std::expected<PeerReply, PeerFailure> PeerClient::put(const std::string& url, std::uint64_t length,
                                                      const UploadSource& source) const {
    return impl_->perform("PUT", url, nullptr, &source, length, std::chrono::milliseconds(0));
}

Result<PeerClient> pinned_client(std::string_view fp) {
    http::ensure_curl();
    auto impl = std::make_unique<PeerClient::Impl>();
    // The verifier compares fingerprints byte by byte, so "AB" has to become "ab" here.
    impl->pin = PinnedCert{ascii_lower(fp)};
    impl->easy.reset(curl_easy_init());
    if (!impl->easy) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return PeerClient(std::move(impl));
}

Result<PeerClient> plain_client() {
    http::ensure_curl();
    auto impl = std::make_unique<PeerClient::Impl>();
    impl->easy.reset(curl_easy_init());
    if (!impl->easy) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return PeerClient(std::move(impl));
}

// True for TLS failures in general, not just for a rejected certificate. A refused connection, a
// timeout or an upload aborted by its source gives false. The code is the CURLcode that perform
// stored.
bool is_pin_failure(const PeerFailure& f) {
    switch (CURLcode(f.code)) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

}  // namespace kavrel::share
