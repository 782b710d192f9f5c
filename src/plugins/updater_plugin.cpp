/*
 * Reads the update feed, offers its release when it is newer than the running version, and on
 * request downloads, verifies and installs that package. A successful check keeps the offer in a
 * shared table and gives the page its rid; download_and_install takes that rid back, so address
 * and signature come from the stored offer and not from the page. The package is gathered in
 * memory while events report progress, and it reaches install_package after its signature has been
 * verified. An offer stays in the table until close_resource drops it.
 */
#include "plugins/updater_plugin.h"
#include "plugins/resource_table.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "appconfig/deployment.h"
#include "http/client.h"
#include "lib/atomic_write.h"
#include "lib/digest.h"
#include "lib/event_sink.h"
#include "lib/strict_json.h"
#include "plugins/minisign.h"
#include "plugins/url_scope.h"

namespace kavrel {

namespace {

constexpr std::size_t MAX_FEED = 1 << 20;
// 512 MiB. The package stays in memory until it is written, so this also bounds the bytes one
// download gathers.
constexpr std::size_t MAX_PACKAGE = std::size_t(512) << 20;
constexpr std::size_t PROGRESS_STEP = 256 << 10;  // bytes gathered into one "Progress" event

#if defined(__x86_64__)
constexpr std::string_view PLATFORM = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::string_view PLATFORM = "linux-aarch64";
#else
constexpr std::string_view PLATFORM = "linux-unknown";
#endif

// After parse_version, core holds exactly three numbers and pre is empty for a release. Build
// metadata is not kept.
struct Version {
    std::vector<std::uint64_t> core;
    std::vector<std::string> pre;
};

// Empty pieces are kept, so parse_version can reject them: "1..2" gives "1", "" and "2", and an
// empty text gives one empty piece. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Version> parse_version(std::string_view text) {
    // The build part is cut off before the dash is looked for, because it may contain one:
    // "1.2.3+a-b" is a release, not a pre-release.
    text = text.substr(0, text.find('+'));
    Version v;
    auto dash = text.find('-');
    for (auto part : split(text.substr(0, dash), '.')) {
        std::uint64_t n = 0;
        // The digit test comes first because from_chars stops at the first other character and
        // still succeeds, which would read "1x" as 1. A number too large for 64 bits fails here as
        // well.
        if (!all_digits(part) || std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc()) return std::nullopt;
        v.core.push_back(n);
    }
    if (v.core.size() != 3) return std::nullopt;
    if (dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            v.pre.emplace_back(part);
        }
    }
    return v;
}

int compare_pre(const std::string& a, const std::string& b) {
    bool na = all_digits(a), nb = all_digits(b);
    // Length first, then text, orders numbers without leading zeros at any size and without
    // overflow: "9" has one digit and "10" has two, so 9 is less. The text comparison may return
    // any magnitude, so callers may rely on the sign alone.
    if (na && nb) return a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
    if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

bool loopback_host(std::string_view url) {
    for (std::string_view prefix : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (url.starts_with(prefix) && (url.size() == prefix.size() || url[prefix.size()] == ':' || url[prefix.size()] == '/'))
            return true;
    }
    return false;
}

// HTTPS, or plain HTTP to this machine (test services only).
Result<std::string> update_address(std::string_view url, std::string_view what) {
    // The test runs on the normalized address, whose scheme and host are lower case, and that same
    // form is returned for the request.
    auto normalized = normalize_http_url(url);
    if (!normalized || !(normalized->starts_with("https://") || loopback_host(*normalized)))
        return fail(fmt::format("The {} address must be an https address", what));
    return *normalized;
}

// One offer, kept between check and download_and_install. It is held by shared_ptr, so closing its
// rid during a download takes it from the table but leaves the running call its data.
struct Pending {
    FeedUpdate update;
    std::mutex running;  // one download at a time per update
};

ResourceTable<Pending>& updates() {
    static ResourceTable<Pending> u;
    return u;
}

// The override set by set_update_target, read from pool threads and therefore locked. While it is
// empty, the running executable is the target.
struct TargetStore {
    std::mutex mutex;
    std::optional<std::filesystem::path> target;
};

TargetStore& target_store() {
    static TargetStore s;
    return s;
}

Result<std::filesystem::path> update_target() {
    {
        auto& s = target_store();
        std::lock_guard lock(s.mutex);
        if (s.target) return *s.target;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("Kavrel can't find its own program file to update");
    return exe;
}

Result<MinisignKey> deployment_key() {
    DeploymentSettings d = deployment();
    if (d.updater_endpoint.empty() || d.updater_pubkey.empty()) return fail("Updates are not set up in this build of Kavrel");
    // The setting holds the key's text wrapped in Base64, so it is unwrapped before it is parsed.
    auto text = base64_decode_strict(d.updater_pubkey);
    if (!text) return fail("The updater key is not a minisign public key");
    return parse_minisign_key(*text);
}

// Limits for fetching a package; the feed request in check has its own, with 60 seconds in total
// instead of an hour.
http::Client update_client() {
    http::Limits limits = http::default_limits();
    limits.connect_timeout = std::chrono::seconds(20);
    limits.stall_time = std::chrono::seconds(60);
    limits.total_timeout = std::chrono::hours(1);  // a package on a slow line
    return http::Client(fmt::format("Kavrel/{}", app_config().version), limits);
}

Outcome check(const PluginCall&) {
    TRY(deployment_key());  // before any traffic: without a key nothing could be installed
    std::string endpoint = TRY(update_address(deployment().updater_endpoint, "update feed"));
    http::Limits limits = http::default_limits();
    limits.max_body = MAX_FEED;
    limits.total_timeout = std::chrono::seconds(60);
    http::Client client(fmt::format("Kavrel/{}", app_config().version), limits);
    auto response = client.exchange(http::Request{"GET", endpoint, {{"Accept", "application/json"}}, {}});
    // Three failures are told apart here: no response at all, a status outside 200 to 299, and an
    // error in the body of a response that did arrive.
    if (!response) return fail(fmt::format("Could not reach the update feed: {}", response.error().text));
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("The update feed answered with status {}", response->status));
    if (response->body_error) return fail(fmt::format("Could not read the update feed: {}", *response->body_error));
    auto offer = TRY(read_update_feed(response->body, app_config().version, PLATFORM));
    if (!offer) return Answer(Json(nullptr));
    // The record copies the offer's fields before the offer is moved into the table; its texts
    // must not be read after that move.
    Json record = {{"currentVersion", app_config().version}, {"version", offer->version}, {"date", offer->date},
                   {"body", offer->notes}, {"rawJson", offer->raw}};
    auto pending = std::make_shared<Pending>();
    pending->update = std::move(*offer);
    record["rid"] = updates().add(std::move(pending));
    return Answer(std::move(record));
}

// The rid lets the page tell downloads of different updates apart. Null data leaves the field out
// of the event, as "Finished" does.
void emit_download(std::uint32_t rid, std::string_view event, Json data) {
    Json payload = {{"rid", rid}, {"event", event}};
    if (!data.is_null()) payload["data"] = std::move(data);
    emit_event("updater:download", payload);
}

Outcome download_and_install(const PluginCall& call) {
    auto args = call.args();
    auto rid = TRY(args.get<std::uint32_t>("rid"));
    auto pending = updates().get(rid);
    if (!pending) return fail(fmt::format("resource id {} is invalid", rid));
    // A second call for the same rid is refused at once instead of holding a pool thread while it
    // waits. The lock lasts until the function returns, so it covers the installation too, and
    // pending is declared earlier so that the mutex outlives it.
    std::unique_lock running(pending->running, std::try_to_lock);
    if (!running.owns_lock()) return fail("This update is already downloading");
    const FeedUpdate& update = pending->update;
    // Key, target and address are settled before the download, so a missing setting or a bad
    // address costs no traffic.
    MinisignKey key = TRY(deployment_key());
    std::filesystem::path target = TRY(update_target());
    std::string url = TRY(update_address(update.url, "update package"));
    // The feed is not signed: only the signed version tells which build the package is, so an
    // older genuine build offered under a newer number is refused before it is fetched.
    TRY(check_signed_version(TRY(signed_trusted_comment(key, update.signature)), update.version, app_config().version));

    std::string package;
    std::size_t unreported = 0;
    bool too_large = false;
    auto client = update_client();
    auto response = client.exchange(
        http::Request{"GET", url, {}, {}}, http::ReadBody::OnSuccess,
        [&](std::string_view chunk) {
            // Tested before the append, so package stays within MAX_PACKAGE. The flag keeps the
            // reason for the checks after the exchange.
            if (package.size() + chunk.size() > MAX_PACKAGE) {
                too_large = true;
                return false;
            }
            package.append(chunk);
            unreported += chunk.size();
            // With chunks of 100 KiB the third brings the count to 300 KiB, past the 256 KiB step:
            // one event reports 307200 bytes and the count starts again at 0. What is left at the
            // end is reported after the exchange.
            if (unreported >= PROGRESS_STEP) {
                emit_download(rid, "Progress", {{"chunkLength", unreported}});
                unreported = 0;
            }
            return true;
        },
        [&](const http::Response& head) {
            // Stays null when the header is absent or holds no number, and the page then has no
            // total to measure progress against.
            Json length = nullptr;
            if (auto v = head.header("Content-Length")) {
                std::uint64_t n = 0;
                if (std::from_chars(v->data(), v->data() + v->size(), n).ec == std::errc()) length = n;
            }
            emit_download(rid, "Started", {{"contentLength", length}});
        });
    if (!response) return fail(fmt::format("Could not download the update: {}", response.error().text));
    if (response->status < 200 || response->status > 299)
        return fail(fmt::format("The update download answered with status {}", response->status));
    // Tested before body_error, so a transfer ended by the size limit is reported as too large and
    // not as interrupted.
    if (too_large) return fail("The update package is too large");
    if (response->body_error) return fail(fmt::format("The update download was interrupted: {}", *response->body_error));
    // A length that was announced must match what was gathered: 1000 bytes announced and 900
    // received count as an interruption even if the transfer reported no error.
    if (auto length = response->header("Content-Length")) {
        std::uint64_t n = 0;
        if (std::from_chars(length->data(), length->data() + length->size(), n).ec == std::errc() && n != package.size())
            return fail("The update download was interrupted");
    }
    if (unreported > 0) emit_download(rid, "Progress", {{"chunkLength", unreported}});
    // Tells the page that the bytes have arrived, before they are verified. Whether the update was
    // installed is known from the command's reply.
    emit_download(rid, "Finished", nullptr);
    (void)TRY(verify_minisign(key, update.signature, package));
    // Writes the same buffer the signature was just checked over, so the package is not read again
    // from anywhere in between.
    TRY(install_package(target, package));
    return Answer(Json(nullptr));
}

Outcome close_resource(const PluginCall& call) {
    auto args = call.args();
    auto rid = TRY(args.get<std::uint32_t>("rid"));
    if (!updates().remove(rid)) return fail(invalid_rid(rid));
    return Answer(Json(nullptr));
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
    // A pre-release comes before its release.
    if (va->pre.empty() != vb->pre.empty()) return va->pre.empty() ? 1 : -1;
    // Takes the identifiers in pairs up to the shorter list: for "1.0.0-rc.2" and "1.0.0-rc.10",
    // rc equals rc, then 2 is less than 10, so the first version is older.
    for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
        if (int c = compare_pre(va->pre[i], vb->pre[i]); c != 0) return c;
    // All shared identifiers are equal, so the longer list is the later version: "rc.1" comes
    // after "rc".
    if (va->pre.size() != vb->pre.size()) return va->pre.size() < vb->pre.size() ? -1 : 1;
    return 0;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    // The loop eats trusted_comment field by field, so the full text is kept for the fallback
    // after it.
    std::string_view whole = trusted_comment;
    for (;;) {
        auto tab = trusted_comment.find('\t');
        std::string_view field = trusted_comment.substr(0, tab);
        // The first such field wins, and its text is returned unchecked; check_signed_version
        // compares it afterwards. The 8 is the length of "version:".
        if (field.starts_with("version:")) return std::string(field.substr(8));
        if (tab == std::string_view::npos) break;
        trusted_comment.remove_prefix(tab + 1);
    }
    if (whole.starts_with('v')) whole.remove_prefix(1);
    // Comparing the text with itself gives a result exactly when it parses as a version.
    if (compare_versions(whole, whole)) return std::string(whole);
    return std::nullopt;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view current) {
    auto version = signed_version(trusted_comment);
    if (!version) return fail("The update's signature names no version: the package was refused");
    // read_update_feed takes a leading v off the offered version, so the signed one loses it too;
    // otherwise "v1.4.0" would not match "1.4.0".
    if (version->starts_with('v')) version->erase(0, 1);
    // Compared as text, so build metadata has to agree as well: "1.4.0+a" is refused for
    // "1.4.0+b", although compare_versions calls them equal.
    if (*version != offered)
        return fail(fmt::format("The update package is signed as version {}, not {}: the package was refused", *version,
                                offered));
    // The same version again is refused like an older one, and so is a version that cannot be read
    // on either side.
    auto newer = compare_versions(*version, current);
    if (!newer || *newer <= 0)
        return fail(fmt::format("The update package is version {}, not newer than this Kavrel ({}): the package was refused",
                                *version, current));
    return {};
}

Result<std::optional<FeedUpdate>> read_update_feed(std::string_view body, std::string_view current,
                                                   std::string_view platform) {
    auto invalid = [](std::string_view why) { return fail(fmt::format("The update feed is not valid: {}", why)); };
    auto doc = parse_strict_json(body);
    if (!doc || !doc->is_object()) return invalid("not a JSON object");
    auto fields = RecordFields::of(*doc, {"version", "pub_date", "notes", "platforms"});
    if (!fields) return invalid(fields.error());
    FeedUpdate out;
    auto version = fields->text("version");
    if (!version) return invalid(version.error());
    out.version = *version;
    if (out.version.starts_with('v')) out.version.erase(0, 1);
    auto newer = compare_versions(out.version, current);
    if (!newer) return invalid(fmt::format("version {:?} is not a version number", *version));
    // Returns before the fields below are read, so a program that is current does not fail over a
    // bad date or a platform the feed lacks.
    if (*newer <= 0) return std::optional<FeedUpdate>();
    auto date = fields->text_or("pub_date", "");
    auto notes = fields->text_or("notes", "");
    if (!date) return invalid(date.error());
    if (!notes) return invalid(notes.error());
    out.date = *date;
    out.notes = *notes;
    const Json* platforms = fields->find("platforms");
    if (!platforms || !platforms->is_object()) return invalid("field `platforms` must be an object");
    auto entry = platforms->find(platform);
    // The feed itself is well formed in this case, so the message names the platform instead of
    // calling the feed invalid.
    if (entry == platforms->end()) return fail(fmt::format("The update feed has no package for {}", platform));
    auto package = RecordFields::of(*entry, {"url", "signature"});
    if (!package || !entry->is_object()) return invalid(fmt::format("platform {} must be an object", platform));
    auto url = package->text("url");
    auto signature = package->text("signature");
    if (!url) return invalid(url.error());
    if (!signature) return invalid(signature.error());
    // The signature is the Base64 of the package's ".minisig" file, as minisign writes it.
    auto signature_text = base64_decode_strict(*signature);
    if (!signature_text) return invalid("the package signature is not Base64");
    out.url = *url;
    out.signature = *signature_text;
    // The document is moved out last, after the final read of the fields found in it.
    out.raw = std::move(*doc);
    return std::optional<FeedUpdate>(std::move(out));
}

void set_update_target(std::filesystem::path target) {
    auto& s = target_store();
    std::lock_guard lock(s.mutex);
    s.target = std::move(target);
}

Status install_package(const std::filesystem::path& target, std::string_view package) {
    std::filesystem::path dir = target.parent_path();
    // A bare file name has an empty parent, which stands for the current folder.
    if (dir.empty()) dir = ".";
    // The temporary file sits in the target's own folder because a rename replaces a file in one
    // step only within a file system. A target "/opt/app/tool" gives "/opt/app/.tool.update".
    auto temp = dir / ("." + target.filename().string() + ".update");
    // Whether the folder takes a new file is only known by making one (root passes every access check).
    int probe = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (probe < 0) {
        int e = errno;
        // These errors point to the folder, so the message names it; others, such as a full disk,
        // are passed on in the system's words.
        if (e == EACCES || e == EPERM || e == EROFS || e == ENOENT)
            return fail(fmt::format("Kavrel can't install the update: its folder {} is not writable", dir.string()));
        return fail(fmt::format("Kavrel can't install the update: {}", std::strerror(e)));
    }
    ::close(probe);
    struct stat st {};
    // The old program's permission bits are kept and the owner's execute bit is added: 0644
    // becomes 0744. A target that does not exist yet gets 0755.
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) | 0100 : 0755;
    auto written = write_file_atomic(target, temp, [&](int fd) -> Status {
        TRY(write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size())));
        // Set on the open file while it still has its temporary name, so the program is executable
        // once it takes the target's place. Unlike the mode given to open, this one is not cut by
        // the umask.
        if (::fchmod(fd, mode) != 0) return fail("could not mark the new program as executable");
        return {};
    });
    if (!written) {
        std::error_code ec;
        // The probe alone may have left this file behind. An error in removing it is dropped, so
        // that the write's own error is reported.
        std::filesystem::remove(temp, ec);
        return fail(fmt::format("Kavrel can't install the update: {}", written.error()));
    }
    return {};
}

void register_updater_plugin(PluginRegistry& registry) {
    // The first two wait on the network and belong on the blocking pool; closing just erases a
    // table entry, so it runs at once.
    registry.add("plugin:updater|check", RunMode::Pool, check);
    registry.add("plugin:updater|download_and_install", RunMode::Pool, download_and_install);
    registry.add("plugin:resources|close", RunMode::AtOnce, close_resource);
}

}  // namespace kavrel
