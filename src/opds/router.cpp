#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lib/digest.h"
#include "library/names.h"
#include "lib/text.h"
#include "opds/companion.h"
#include "opds/opds.h"
#include "reader/page_loc.h"
#include "reader/zip_pages.h"

namespace kavrel::opds {

namespace {

// Pages are streamed from their archive, never held whole: one may inflate to hundreds of
// megabytes, and many are served at once. This much of a page is read ahead of its answer.
constexpr std::size_t PAGE_READ_AHEAD = 1 << 20;

void text(http::ServerRequest& req, int status, std::string body, std::vector<http::Header> headers = {}) {
    (void)req.respond({status, std::move(headers), std::move(body)});
}


// The algorithm is fetched once: fetching it for every request costs more than the digest.
std::array<unsigned char, SHA256_DIGEST_LENGTH> digest(std::string_view s) {
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    if (!sha256 || EVP_Digest(s.data(), s.size(), d.data(), nullptr, sha256, nullptr) != 1)
        SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d.data());
    return d;
}

// The page order of each archive version the page cache listed (its entry list stands for the
// version), so a page request neither sorts names nor reads the central directory again.
constexpr std::size_t PAGE_ORDERS_KEPT = 64;
using PageOrder = std::shared_ptr<const std::vector<ZipPage>>;
std::mutex page_orders_mutex;
std::map<std::filesystem::path, std::pair<reader::zip_pages::EntryList, PageOrder>>& page_orders() {
    static auto* orders = new std::map<std::filesystem::path, std::pair<reader::zip_pages::EntryList, PageOrder>>();
    return *orders;
}

// The page order last found for the archive, of whichever version.
std::optional<std::pair<reader::zip_pages::EntryList, PageOrder>> known_page_order(const std::filesystem::path& path) {
    std::lock_guard lock(page_orders_mutex);
    auto it = page_orders().find(path);
    if (it == page_orders().end()) return std::nullopt;
    return it->second;
}

PageOrder page_order(const std::filesystem::path& path, reader::zip_pages::Lease& lease) {
    if (auto known = known_page_order(path); known && known->first == lease.entries()) return known->second;
    auto order = std::make_shared<const std::vector<ZipPage>>(zip_image_pages(lease.archive()));
    std::lock_guard lock(page_orders_mutex);
    if (page_orders().size() >= PAGE_ORDERS_KEPT && !page_orders().contains(path)) page_orders().clear();
    page_orders()[path] = {lease.entries(), order};
    return order;
}

std::vector<http::Header> page_headers(const ZipPage& page) {
    return {header("Content-Type", reader::mime_for_name(page.name)), header("Cache-Control", "private, max-age=86400")};
}

void serve_page(http::ServerRequest& req, Ctx& ctx, std::string_view reference) {
    const auto page = page_number(req.target());
    const auto volume = resolve_volume(ctx, reference);
    if (!page || !volume) return text(req, 404, "Not found");
    const auto ext = library::ext_lower(*volume);
    if (ext != "cbz" && ext != "epub") return text(req, 404, "Not found");
    // A stored page of a known archive version needs no handle: its page order is kept and it goes
    // out as a range of the archive file, whose listing tells whether the order is still its own.
    const auto send_stored = [&](const PageOrder& pages, const reader::zip_pages::EntryList& listed) {
        const auto& wanted = (*pages)[*page];
        auto stored = reader::zip_pages::stored_entry(*volume, wanted.index);
        if (!stored) return false;
        if (stored->entries != listed) {
            ::close(stored->fd);
            return false;
        }
        (void)req.respond_file(200, page_headers(wanted), stored->fd, stored->offset, stored->length);
        return true;
    };
    if (auto known = known_page_order(*volume); known && *page < known->second->size()) {
        if (send_stored(known->second, known->first)) return;
    }
    // The handle is this answer's alone while the page streams; others get their own. The
    // stream outlives the handler, so it owns the lease and the entry.
    auto leased = reader::zip_pages::lease(*volume);
    if (!leased) return text(req, 404, "Not found");
    struct PageStream {
        reader::zip_pages::Lease lease;
        std::optional<archive::ZipEntryStream> entry;
        std::vector<std::uint8_t> ahead;
        std::size_t have = 0;
        std::size_t handed = 0;
    };
    auto s = std::make_shared<PageStream>(std::move(*leased));
    const auto pages = page_order(*volume, s->lease);
    if (*page >= pages->size()) return text(req, 404, "Not found");
    if (send_stored(pages, s->lease.entries())) return;
    const auto& wanted = (*pages)[*page];
    auto entry = s->lease.archive().stream(wanted.index);
    if (!entry) return text(req, 404, "Not found");
    s->entry.emplace(std::move(*entry));
    // What fits the read-ahead is read and checked before the answer starts, so a damaged
    // page of usual size still gets its 404.
    const auto size = s->entry->size();
    s->ahead.resize(std::size_t(std::min<std::uint64_t>(size, PAGE_READ_AHEAD)));
    while (s->have < s->ahead.size()) {
        auto n = s->entry->read(std::span(s->ahead).subspan(s->have));
        if (!n || *n == 0) return text(req, 404, "Not found");
        s->have += *n;
    }
    if (s->have == size && !s->entry->read(std::span(s->ahead).subspan(s->have)))
        return text(req, 404, "Not found");
    auto headers = page_headers(wanted);
    // A page that fit the read-ahead goes out in one answer, as a feed does.
    if (s->have == size)
        return (void)req.respond({200, std::move(headers), std::string(s->ahead.begin(), s->ahead.end())});
    (void)req.respond_stream(200, headers, size, [s](std::span<char> out) -> Result<std::size_t> {
        if (s->handed < s->have) {
            const auto n = std::min(out.size(), s->have - s->handed);
            std::memcpy(out.data(), s->ahead.data() + s->handed, n);
            s->handed += n;
            return n;
        }
        return s->entry->read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    });
}

}  // namespace

bool host_allowed(std::string_view host, std::uint16_t port) {
    const auto h = ascii_lower(std::string(trim_unicode_ws(host)));
    const auto with_port = ":" + std::to_string(port);
    for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
        if (h == name || h == std::string(name) + with_port) return true;
    }
    return false;
}

Credentials Credentials::of(std::string user, std::string password) {
    Credentials c{std::move(user), std::move(password), {}};
    const auto d = digest(base64_encode(c.user + ":" + c.password));
    std::copy(d.begin(), d.end(), c.token_digest.begin());
    return c;
}

bool authorized(const std::vector<http::Header>& headers, const Credentials& creds) {
    // Digests of equal length compared in constant time: neither the bytes nor the token's length leak.
    const auto& expected = creds.token_digest;
    bool ok = false;
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) != "authorization") continue;
        if (!std::string_view(value).starts_with("Basic ")) continue;
        const auto sent = digest(std::string(trim_unicode_ws(std::string_view(value).substr(6))));
        ok |= CRYPTO_memcmp(sent.data(), expected.data(), expected.size()) == 0;
    }
    return ok;
}

void handle_request(http::ServerRequest& req, Ctx& ctx) {
    if (ctx.local) {
        // A loopback-only server is not for the internet: refuse what the relay agent forwarded.
        if (req.header("x-kavrel-relayed")) return text(req, 403, "Forbidden");
        const auto host = req.header("Host");
        if (req.header("Origin") || !host || !host_allowed(*host, ctx.port)) return text(req, 403, "Forbidden");
    }
    if (ctx.credentials && !authorized(req.headers(), *ctx.credentials)) {
        return text(req, 401, "Authentication required", {header("WWW-Authenticate", R"(Basic realm="Kavrel OPDS")")});
    }
    const std::string_view path = normalised_path(req.target());

    // The companion API is answered without recording the client.
    if (serve_companion(req, ctx, path)) return;

    std::string label;
    bool download = false;
    if (path.starts_with("/opds/file/")) {
        const auto rest = path.substr(11);
        const auto slash = rest.find('/');
        label = "Downloading " + percent_decode(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
        download = true;
    } else if (path.starts_with("/opds/series/")) {
        label = "Browsing " + percent_decode(path.substr(13));
    } else if (path.empty() || path == "/opds" || path == "/opds/catalog") {
        label = "Browsing the library";
    }
    note_client(*ctx.clients, req.remote_ip().value_or(""), device_name(req.headers()), label, download);

    if (path.starts_with("/opds/pse/")) return serve_page(req, ctx, path.substr(10));
    if (path.starts_with("/opds/file/")) return serve_file(req, ctx, path.substr(11));
    if (path.starts_with("/opds/vcover/")) return serve_volume_cover(req, ctx, path.substr(13));
    if (path.starts_with("/opds/cover/")) return serve_cover(req, ctx, path.substr(12));
    if (path.starts_with("/opds/series/")) return serve_series_feed(req, ctx, percent_decode(path.substr(13)));
    if (path.empty() || path == "/opds" || path == "/opds/catalog") return serve_root_feed(req, ctx);
    text(req, 404, "Not found");
}

}  // namespace kavrel::opds
