// Transfer records of sends started here, and the cancel and clear commands over all three maps.
#include <algorithm>

#include "share/receive.h"

namespace kavrel::share {

namespace {

// A status not listed here counts as finished, such as "done", "failed" or "cancelled". A new
// status for running work has to be added, or clear_finished drops its record too early.
bool unfinished(const std::string& status) {
    return status == "waiting" || status == "sending" || status == "pending" || status == "accepted" ||
           status == "preparing";
}

template <class Map>
void remove_finished(Guarded<Map>& map) {
    std::lock_guard lock(map.mutex);
    std::erase_if(map.value, [](const auto& entry) { return !unfinished(entry.second.status); });
}

}  // namespace

void set_transfer(Shared& shared, Transfer transfer) {
    shared.emit("share:transfer", transfer);
    std::lock_guard lock(shared.transfers.mutex);
    // The key gets its own copy, since the record it comes from is moved in the same call that
    // inserts it.
    const std::string id = transfer.id;
    shared.transfers.value.insert_or_assign(id, std::move(transfer));
}

// `change` runs under the transfers lock, so it must not call anything that takes that lock again.
// The event is sent from a copy once the lock is released.
void update_transfer(Shared& shared, const std::string& id, const TransferChange& change) {
    Transfer copy;
    {
        std::lock_guard lock(shared.transfers.mutex);
        auto it = shared.transfers.value.find(id);
        if (it == shared.transfers.value.end()) return;  // cleared meanwhile
        change(it->second);
        copy = it->second;
    }
    shared.emit("share:transfer", copy);
}

namespace change {

// The sums are made up front: items of 300 and 200 bytes give a total of 500 and a count of 2.
TransferChange staged(const std::vector<SendItem>& prepared) {
    std::vector<OfferItem> items;
    std::uint64_t total = 0;
    for (const auto& item : prepared) {
        items.push_back(item.offer());
        total += item.size;
    }
    return [items = std::move(items), total](Transfer& t) {
        t.total = total;
        t.count = items.size();
        t.items = items;
    };
}
TransferChange waiting() {
    return [](Transfer& t) { t.status = "waiting"; };
}
TransferChange finished(std::string status) {
    return [status = std::move(status)](Transfer& t) {
        t.status = status;
        t.current.clear();
    };
}
TransferChange sending() {
    return [](Transfer& t) { t.status = "sending"; };
}
// `bytes` replaces the earlier figure, whereas `done` goes up by one, so apply this once per item.
TransferChange item_finished(std::uint64_t bytes) {
    return [bytes](Transfer& t) {
        t.bytes = bytes;
        ++t.done;
    };
}
TransferChange current_item(std::string name) {
    return [name = std::move(name)](Transfer& t) { t.current = name; };
}

}  // namespace change

void fail(Shared& shared, const std::string& id, const std::string& message) {
    update_transfer(shared, id, [&](Transfer& t) {
        t.status = "failed";
        t.error = message;
    });
}

bool is_cancelled(Shared& shared, const std::string& id) {
    std::lock_guard lock(shared.cancelled.mutex);
    return shared.cancelled.value.contains(id);
}

std::vector<Transfer> transfer_list(Shared& shared) { return newest_first(shared.transfers); }

void cancel(Shared& shared, const std::string& id) {
    {
        // The id is noted before the maps are searched, and even when no record has it, so
        // is_cancelled can report it at once.
        std::lock_guard lock(shared.cancelled.mutex);
        shared.cancelled.value.insert(id);
    }
    {
        std::lock_guard lock(shared.outgoing.mutex);
        auto it = shared.outgoing.value.find(id);
        if (it != shared.outgoing.value.end()) {
            it->second.status = "cancelled";
            // The exchange leaves nullopt behind, so a second cancel finds nothing to remove. A
            // failed removal is ignored and the cancel goes on.
            if (auto staging = std::exchange(it->second.staging, std::nullopt)) {
                std::error_code ignored;
                std::filesystem::remove_all(*staging, ignored);
            }
            std::optional<Transfer> copy;
            {
                // Taken while the outgoing lock is held: code that needs both must lock in this
                // order, or two threads can block each other.
                std::lock_guard inner(shared.transfers.mutex);
                auto t = shared.transfers.value.find(id);
                if (t != shared.transfers.value.end()) {
                    t->second.status = "cancelled";
                    copy = t->second;
                }
            }
            if (copy) shared.emit("share:transfer", *copy);
        }
    }
    std::lock_guard lock(shared.incoming.mutex);
    auto it = shared.incoming.value.find(id);
    // An offer already done keeps that status. A running upload sees the change at its next
    // progress check in write_body and stops.
    if (it != shared.incoming.value.end() && (it->second.status == "pending" || it->second.status == "accepted")) {
        it->second.status = "cancelled";
        shared.emit("share:incoming", it->second);
    }
}

void clear_finished(Shared& shared) {
    remove_finished(shared.transfers);
    remove_finished(shared.incoming);
    remove_finished(shared.outgoing);
}

}  // namespace kavrel::share
