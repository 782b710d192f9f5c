// Offers parked for pull-only peers: their inbox, their answers and the pulls of the items. A
// parked offer is seen only by the device it was made for, and only from the address that device
// was seen at.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "library/io_error.h"
#include "share/fd.h"
#include "share/send.h"
#include "share/strict_json.h"

namespace kavrel::share {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t ANSWER_LIMIT = 16 * 1024;
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);

// Two absent addresses do not match, so a device whose address is unknown gets at no offer.
bool same_address(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

struct InboxAnswer {
    std::string device;
    std::string status;
};

// Any failed TRY leaves with its error, which inbox_answer turns into one and the same 400.
Result<InboxAnswer> read_answer(std::string_view text) {
    Json j = TRY(parse_strict(text));
    if (!j.is_object()) return fail("expected struct InboxAnswer");
    InboxAnswer a;
    a.device = TRY(string_field(*TRY(required_field(j, "device")), "device"));
    a.status = TRY(string_field(*TRY(required_field(j, "status")), "status"));
    return a;
}

// The steps a peer may take: a pending offer can be accepted or declined, an accepted one declined
// or finished. Declined and done are final, so a second "accepted" is refused with 409.
bool allowed(std::string_view from, std::string_view to) {
    if (from == "pending") return to == "accepted" || to == "declined";
    if (from == "accepted") return to == "declined" || to == "done";
    return false;
}

// The reader behind one pull reply: stops on a cancel, reports progress now and then, never
// reads past the size the offer announced, and counts the item as pulled once every announced
// byte was handed to the connection. It outlives the handler, so it holds the node and the file.
struct PullReader {
    std::shared_ptr<Shared> shared;
    std::string id;
    std::uint64_t index = 0;
    // Bytes of the items before this one, so progress covers the whole offer. For sizes 100, 50
    // and 30, the third item starts at 150 and shows 160 after 10 bytes.
    std::uint64_t base = 0;
    std::uint64_t read_so_far = 0;
    std::uint64_t size = 0;
    Clock::time_point last_report = Clock::now();
    Fd file;

    Result<std::size_t> read(std::span<char> out) {
        if (is_cancelled(*shared, id)) return fail("cancelled");
        // The inner min keeps the subtraction from wrapping below zero. With size 10, 8 bytes read
        // and a buffer of 64, it asks for 2.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(out.size(), size - std::min(size, read_so_far)));
        ssize_t n;
        do n = ::read(file.fd, out.data(), want);
        while (n < 0 && errno == EINTR);
        if (n < 0) return fail(library::io_error_text(errno));
        read_so_far += std::uint64_t(n);
        // Requiring n > 0 keeps a further call at the end, which reads 0 bytes, from finishing the
        // item twice.
        if (n > 0 && read_so_far == size) {
            finished();
            return std::size_t(n);
        }
        const auto now = Clock::now();
        // Limits updates to one per interval; the last bytes are not lost, because finished
        // reports them itself.
        if (now - last_report >= PROGRESS_EVERY) {
            last_report = now;
            update_transfer(*shared, id, [b = base + read_so_far](Transfer& t) { t.bytes = b; });
        }
        return std::size_t(n);
    }

    void finished() {
        // Counted under the lock but reported after its release. If the offer has gone meanwhile,
        // this stays empty and the transfer gets just its byte count.
        std::optional<std::uint64_t> done;
        {
            std::lock_guard lock(shared->outgoing.mutex);
            auto it = shared->outgoing.value.find(id);
            if (it != shared->outgoing.value.end()) {
                it->second.done.insert(index);
                done = it->second.done.size();
            }
        }
        update_transfer(*shared, id, [&](Transfer& t) {
            t.bytes = base + read_so_far;
            if (done) t.done = *done;
        });
    }
};

}  // namespace

// A double quote would end the quoted file name early, so a"b.txt is sent as a'b.txt.
std::string content_disposition(std::string_view name) {
    std::string quoted(name);
    for (auto& c : quoted)
        if (c == '"') c = '\'';
    return fmt::format("attachment; filename=\"{}\"", quoted);
}

void inbox(http::ServerRequest& req, Shared& shared, std::string_view query) {
    const std::string device = query_param(query);
    if (device.empty()) return respond_error(req, 400, "device required");
    const auto ip = client_ip(req, shared);
    {
        std::lock_guard lock(shared.peers.mutex);
        auto it = shared.peers.value.find(device);
        // A poll counts as a sign of life and keeps the record from going stale in list_peers, but
        // just from the address on record. An unknown device is not added here.
        if (it != shared.peers.value.end() && same_address(it->second.ip, ip)) it->second.last_seen = now_seconds();
    }
    Json offers = Json::array();
    {
        std::lock_guard lock(shared.outgoing.mutex);
        for (const auto& [id, offer] : shared.outgoing.value) {
            if (offer.device != device || !same_address(offer.ip, ip)) continue;
            // Accepted offers stay listed along with their `done` entries, so the peer can see
            // which items it still has to pull.
            if (offer.status != "pending" && offer.status != "accepted") continue;
            Json items = Json::array();
            for (const auto& item : offer.items) items.push_back(offer_item_json(item.offer()));
            Json entry = Json::object();
            entry["done"] = offer.done;
            entry["from"] = device_json(shared.me);
            entry["id"] = id;
            entry["items"] = std::move(items);
            entry["status"] = offer.status;
            offers.push_back(std::move(entry));
        }
    }
    respond_json(req, 200, Json{{"offers", std::move(offers)}});
}

void inbox_answer(http::ServerRequest& req, Shared& shared, const std::string& id) {
    auto body = req.read_body_up_to(ANSWER_LIMIT);
    auto answer = body ? read_answer(*body) : Result<InboxAnswer>(fail(body.error()));
    if (!answer) return respond_error(req, 400, "bad answer");
    const auto ip = client_ip(req, shared);
    {
        std::lock_guard lock(shared.outgoing.mutex);
        auto it = shared.outgoing.value.find(id);
        // An unknown id, another device and another address get the same answer, so a caller
        // cannot tell whether the offer exists.
        if (it == shared.outgoing.value.end() || it->second.device != answer->device || !same_address(it->second.ip, ip))
            return respond_error(req, 404, "no such offer");
        Outgoing& offer = it->second;
        // Checked and changed under one lock, so of two answers arriving together the second is
        // judged by the status the first one left.
        if (!allowed(offer.status, answer->status))
            return respond_error(req, 409, fmt::format("offer is {}", offer.status));
        offer.status = answer->status;
        if (offer.status != "accepted") {
            // Taking the path out of the offer means it is removed once, even if another answer
            // follows. An accepted offer keeps its staging, as its pulls are still to come.
            if (auto staging = std::exchange(offer.staging, std::nullopt)) {
                std::error_code ignored;
                std::filesystem::remove_all(*staging, ignored);
            }
        }
    }
    // An accepted offer shows as a transfer in progress; the other two statuses carry over
    // unchanged.
    const std::string status = answer->status == "accepted" ? "sending" : answer->status;
    update_transfer(shared, id, [&](Transfer& t) { t.status = status; });
    respond_json(req, 200, Json{{"ok", true}});
}

void pull(http::ServerRequest& req, const std::shared_ptr<Shared>& shared_ptr, const std::string& id, std::uint64_t index,
          std::string_view query) {
    auto& shared = *shared_ptr;
    const std::string device = query_param(query);
    const auto ip = client_ip(req, shared);
    SendItem item;
    std::uint64_t base = 0;
    {
        std::lock_guard lock(shared.outgoing.mutex);
        auto it = shared.outgoing.value.find(id);
        if (it == shared.outgoing.value.end() || it->second.device != device || !same_address(it->second.ip, ip) ||
            it->second.status != "accepted" || index >= it->second.items.size())
            return respond_error(req, 404, "no such item");
        // Copied so that the lock is not held while the file is opened and streamed.
        item = it->second.items[index];
        for (std::uint64_t i = 0; i < index; ++i) base += it->second.items[i].size;
    }
    // Opened before the reply starts, while a missing file can still be answered with 410 instead
    // of a broken stream.
    Fd file(::open(item.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return respond_error(req, 410, "file is gone");
    update_transfer(shared, id, change::current_item(item.name));

    auto reader = std::make_shared<PullReader>(shared_ptr, id, index, base, 0, item.size, Clock::now(), std::move(file));
    const std::vector<http::Header> headers = {{"Content-Type", "application/octet-stream"},
                                               {"Content-Disposition", content_disposition(item.name)}};
    // An empty item has no last byte to trigger this in read, so it is counted as pulled here.
    if (item.size == 0) reader->finished();
    (void)req.respond_stream(200, headers, item.size, [reader](std::span<char> out) { return reader->read(out); });
}

}  // namespace kavrel::share
