// A push: the offer goes to the peer, its answer is polled once a second for up to 180 s, and
// every accepted item is uploaded as a stream. A peer that announced TLS is spoken to over TLS
// only, pinned to its certificate: when that port cannot be reached nothing goes out in clear.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "library/io_error.h"
#include "share/fd.h"
#include "share/send.h"
#include "share/strict_json.h"

namespace kavrel::share {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This limit is checked only after a poll that still reads "pending", with a strict comparison. If
// requests took no time, the poll at 180 s would continue and the one at 181 s would give up.
constexpr auto ANSWER_LIMIT = 180s;
constexpr auto POLL_EVERY = 1s;
// Small requests get an overall limit, so a peer that takes one and never answers cannot hold a
// send past its answer limit or a cancellation; uploads keep none.
constexpr auto SMALL_REQUEST_LIMIT = std::chrono::milliseconds(30s);
// The shortest gap between progress reports of one upload. At 100 MiB/s, reads of 256 KiB would
// give 400 reports a second; this leaves at most four.
constexpr auto PROGRESS_EVERY = 250ms;

Guarded<std::optional<PushClock>>& clock_store() {
    static Guarded<std::optional<PushClock>> s;
    return s;
}

// Returns a copy, so the lock is released before anyone sleeps on the clock, and a push that has
// taken its clock is not affected by a later replacement.
PushClock push_clock() {
    auto& s = clock_store();
    std::lock_guard lock(s.mutex);
    if (s.value) return *s.value;
    return PushClock{[] { return Clock::now(); }, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// The technical cause goes to the log only; the returned text is what the caller passes to fail.
std::string unreachable(const Peer& peer, std::string_view error) {
    log_warn(LOG_TARGET, fmt::format("Kavrel Share: {} unreachable: {}", peer.name, error));
    return fmt::format("Couldn't reach {}. Check that both devices are on the same Wi‑Fi, then try again.", peer.name);
}

struct OfferState {
    std::string status;
    std::vector<std::uint64_t> skipped;
};

// An unknown status is accepted here and refused by push. A missing "skipped" leaves the list
// empty, while one entry that cannot be read fails the whole answer.
Result<OfferState> read_offer_state(std::string_view text) {
    Json j = TRY(parse_strict(text));
    if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct OfferState", j.type_name()));
    OfferState s;
    s.status = TRY(string_field(*TRY(required_field(j, "status")), "status"));
    if (const Json* skipped = optional_field(j, "skipped")) {
        if (!skipped->is_array()) return fail(fmt::format("invalid type: {}, expected a sequence", skipped->type_name()));
        for (const auto& i : *skipped) s.skipped.push_back(TRY(u64_field(i, "skipped")));
    }
    return s;
}

// The order of the items matters: their positions in this array are the indexes used in the peer's
// "skipped" list and in the upload addresses.
Json offer_body(const Shared& shared, const std::vector<SendItem>& items) {
    Json items_json = Json::array();
    for (const auto& item : items) items_json.push_back(offer_item_json(item.offer()));
    Json body = Json::object();
    body["from"] = device_json(shared.me);
    body["items"] = std::move(items_json);
    return body;
}

// One push, with the channel it talks over.
struct Push {
    // The references borrow the arguments of push, so a Push must not outlive that call; the
    // client is its own.
    Shared& shared;
    const std::string& id;
    const Peer& peer;
    PeerClient client;
    std::string base;
    // Empty until the peer has answered the offer; cancel_offer and upload put it in their
    // addresses, so neither may run before that.
    std::string offer_id;

    // Best effort: the result is dropped, since the push ends here whether or not the peer hears
    // of it.
    void cancel_offer() const {
        (void)client.send("POST", fmt::format("{}/offer/{}/cancel", base, offer_id), "", SMALL_REQUEST_LIMIT);
    }

    // Streams item `index` to the peer; its outcome, or the status "cancelled".
    Result<std::optional<std::string>> upload(std::size_t index, const SendItem& item, std::uint64_t sent) {
        Fd file(::open(item.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.fd < 0) return fail(library::io_error_text(errno));
        std::atomic<std::uint64_t> counter{0};
        std::mutex report_mutex;
        auto last_report = Clock::now();
        // The client calls this for each chunk. It captures locals by reference, so it is valid
        // only while this call of upload is running. An end of file returns 0, which ends the
        // data.
        UploadSource source = [&](std::span<char> out) -> Result<std::size_t> {
            // Checked before each read, so a cancellation stops a large file partway instead of
            // after its last byte.
            if (is_cancelled(shared, id)) return fail("cancelled");
            ssize_t n;
            // A read interrupted by a signal has transferred nothing and is simply repeated; any
            // other negative result aborts the upload.
            do n = ::read(file.fd, out.data(), out.size());
            while (n < 0 && errno == EINTR);
            if (n < 0) return fail(library::io_error_text(errno));
            // fetch_add returns the value before the addition, so n is added once more: with
            // 262144 counted and 262144 just read, c is 524288.
            const std::uint64_t c = counter.fetch_add(std::uint64_t(n)) + std::uint64_t(n);
            std::lock_guard lock(report_mutex);
            const auto now = Clock::now();
            if (now - last_report >= PROGRESS_EVERY) {
                last_report = now;
                // Earlier items are included, so the figure covers the whole transfer. A file
                // finished within 250 ms never reports here; item_finished brings the count up to
                // date afterwards.
                update_transfer(shared, id, [&](Transfer& t) { t.bytes = sent + c; });
            }
            return std::size_t(n);
        };
        auto reply = client.put(fmt::format("{}/upload/{}/{}", base, offer_id, index), item.size, source);
        // Must come before the reply is examined: the source's own "cancelled" error makes the put
        // fail, and would otherwise be reported as a connection problem. A cancellation that
        // arrives after the last byte counts too.
        if (is_cancelled(shared, id)) {
            cancel_offer();
            return std::optional<std::string>("cancelled");
        }
        // A missing reply comes first because the other two checks read it; a broken body is
        // reported ahead of the HTTP status.
        std::optional<std::string> error;
        if (!reply) error = reply.error().text;
        else if (reply->body_error) error = *reply->body_error;
        else if (reply->status >= 400) error = fmt::format("HTTP status {}", reply->status);
        if (error) {
            log_warn(LOG_TARGET, fmt::format("Kavrel Share: sending {} failed: {}", item.name, *error));
            return fail(fmt::format("Sending “{}” stopped. Check that both devices are still on the same Wi‑Fi, then send again.",
                                    item.name));
        }
        return std::optional<std::string>();
    }
};

}  // namespace

// Passing nullopt brings back the real clock for pushes that start afterwards.
void set_push_clock_for_tests(std::optional<PushClock> clock) {
    auto& s = clock_store();
    std::lock_guard lock(s.mutex);
    s.value = std::move(clock);
}

// Returns "done", "declined" or "cancelled" as a normal result; everything else is a failure
// carrying a message. A peer without addr is refused even if it has a TLS address. The offer must
// be answered before any upload, because the peer's reply supplies the id and its later state
// supplies the skipped items.
Result<std::string> push(Shared& shared, const std::string& id, const Peer& peer, const std::vector<SendItem>& items) {
    if (!peer.addr) return fail("That device can't receive directly.");
    const std::string body = offer_body(shared, items).dump();
    const bool tls = peer.tls.has_value();
    auto client = tls ? pinned_client(peer.tls->second) : plain_client();
    if (!client) return fail(client.error());
    // The client and the base address are chosen by the same flag and kept for the offer, the
    // polls and the uploads alike.
    Push p{shared, id, peer, std::move(*client), tls ? fmt::format("https://{}/share", peer.tls->first)
                                                      : fmt::format("http://{}/share", *peer.addr), {}};

    auto offered = p.client.send("POST", p.base + "/offer", body, SMALL_REQUEST_LIMIT);
    // Has to precede the general failure check, which would blame the Wi‑Fi for a certificate that
    // does not match.
    if (!offered && tls && is_pin_failure(offered.error())) {
        log_warn(LOG_TARGET,
                 fmt::format("Kavrel Share: {} presented an unexpected certificate: {}", peer.name, offered.error().text));
        return fail(fmt::format(
            "{} isn't the device it says it is (its security certificate changed). Turn Share off and on there, then try again.",
            peer.name));
    }
    if (!offered) return fail(unreachable(peer, offered.error().text));
    if (offered->status >= 400) return fail(unreachable(peer, fmt::format("HTTP status {}", offered->status)));
    if (offered->body_error) return fail(*offered->body_error);
    auto reply = parse_strict(offered->body);
    if (!reply) return fail(reply.error());
    // Tested in this order so that "id" is looked up only in an object that has it.
    if (!reply->is_object() || !reply->contains("id") || !(*reply)["id"].is_string())
        return fail("The other device couldn't take the offer. Update Kavrel on both devices, then try again.");
    p.offer_id = (*reply)["id"].get<std::string>();
    update_transfer(shared, id, change::waiting());

    const PushClock clock = push_clock();
    // The waiting time starts once the offer has been delivered, so a slow offer request does not
    // use it up.
    const auto start = clock.now();
    OfferState state;
    for (;;) {
        // A cancellation made during the wait or a poll is noticed on the next round, after at
        // most the one-second sleep and the request's own limit.
        if (is_cancelled(shared, id)) {
            p.cancel_offer();
            return std::string("cancelled");
        }
        clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(POLL_EVERY));
        auto polled = p.client.send("GET", fmt::format("{}/offer/{}", p.base, p.offer_id), "", SMALL_REQUEST_LIMIT);
        if (!polled) return fail(unreachable(peer, polled.error().text));
        if (polled->body_error) return fail(*polled->body_error);
        auto read = read_offer_state(polled->body);
        if (!read) return fail(read.error());
        state = std::move(*read);
        if (state.status == "pending") {
            // Only "pending" is subject to the limit, so an answer that arrives with the last poll
            // is still honoured.
            if (clock.now() - start > ANSWER_LIMIT) {
                p.cancel_offer();
                return fail(fmt::format("{} didn't accept in time. Ask them to open Share, then send again.", peer.name));
            }
            continue;
        }
        if (state.status == "declined" || state.status == "cancelled") return state.status;
        // With "done" the upload loop still runs; if the peer skipped every index, it sends
        // nothing and only advances the progress.
        if (state.status == "accepted" || state.status == "done") break;
        log_warn(LOG_TARGET, fmt::format("Kavrel Share: unexpected offer state {}", state.status));
        return fail(fmt::format("{} sent an answer this version doesn't understand. Update Kavrel on both devices, then try again.",
                                peer.name));
    }

    update_transfer(shared, id, change::sending());
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SendItem& item = items[i];
        // Skipped items count as sent, so the total can be reached. With sizes 10, 20 and 30 and
        // index 1 skipped, sent goes 10, 30, 60. Repeated or out-of-range indexes have no effect.
        if (std::find(state.skipped.begin(), state.skipped.end(), i) != state.skipped.end()) {
            sent += item.size;
            update_transfer(shared, id, change::item_finished(sent));
            continue;
        }
        update_transfer(shared, id, change::current_item(item.name));
        // A failure ends the whole push, leaving later items unsent. The only value an outcome can
        // hold is "cancelled"; an empty one means the item arrived.
        auto outcome = TRY(p.upload(i, item, sent));
        if (outcome) return *outcome;
        sent += item.size;
        update_transfer(shared, id, change::item_finished(sent));
    }
    return std::string("done");
}

}  // namespace kavrel::share
