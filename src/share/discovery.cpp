/*
 * Announces this device over mDNS through Avahi and keeps the shared peer list in step with the
 * other devices it sees. Avahi callbacks turn browse and resolve results into events, which a
 * queue carries to a second thread that updates the peers and emits a change event. Setup is
 * completed before the event loop starts; teardown undoes it and closes the queue, which ends the
 * second thread.
 */
#include "share/discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "lib/log.h"

namespace kavrel::share {

namespace {

struct Removed {
    std::string full_name;
};
using DiscoveryEvent = std::variant<ResolvedService, Removed>;

// Hands events from the responder's thread to the browse thread.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<DiscoveryEvent> events;
    bool closed = false;

    void push(DiscoveryEvent e) {
        std::lock_guard lock(mutex);
        if (closed) return;
        events.push_back(std::move(e));
        cv.notify_one();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        cv.notify_all();
    }
    // Blocks until there is an event or the channel closes. Events queued before the close are
    // still handed out: the result is empty only once the channel is closed and drained.
    std::optional<DiscoveryEvent> take() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return closed || !events.empty(); });
        if (events.empty()) return std::nullopt;
        auto e = std::move(events.front());
        events.pop_front();
        return e;
    }
};

// Gives the key that ties a removal to its earlier sighting, so the callbacks must all build it
// here. Avahi escapes special characters such as dots inside the instance name; the dot added at
// the end makes the name fully qualified.
std::string join_name(const char* name, const char* type, const char* domain) {
    char buf[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(buf, sizeof buf, name, type, domain) < 0) return fmt::format("{}.{}.{}", name, type, domain);
    return std::string(buf) + ".";
}

void browse_thread(std::shared_ptr<Channel> channel, std::shared_ptr<Shared> shared) {
    while (auto event = channel->take()) {
        if (auto* resolved = std::get_if<ResolvedService>(&*event)) {
            auto peer = peer_from_service(*resolved, shared->me.id, unix_now());
            if (!peer) continue;
            {
                // The lock covers only the map change and is released before the event goes out,
                // so a listener that reads the peers does not block on it.
                std::lock_guard lock(shared->peers.mutex);
                shared->peers.value[peer->id] = std::move(*peer);
            }
        } else {
            const auto& removed = std::get<Removed>(*event);
            std::lock_guard lock(shared->peers.mutex);
            // Peers are stored by id, but a removal knows only the service name, so the whole map
            // is searched.
            std::erase_if(shared->peers.value, [&](const auto& kv) { return kv.second.full_name == removed.full_name; });
        }
        shared->emitter("share:peers", Json(nullptr));
    }
}

}  // namespace

struct Discovery::Impl {
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    bool running = false;

    // Only touched on the responder's thread: how many (interface, protocol) sightings each
    // instance has, and the IPv4 addresses seen for it.
    std::map<std::string, int> sightings;
    std::map<std::string, std::vector<std::string>> addresses;

    // What a resolver callback needs to find its owner and to ask again on the same interface and
    // protocol. One is allocated per resolver; on_resolved deletes it, or resolve does when no
    // resolver could be made.
    struct ResolveJob {
        Impl* impl;
        bool without_address;
        AvahiIfIndex interface;
        AvahiProtocol protocol;
    };

    void resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                 const char* domain, bool without_address) {
        auto* job = new ResolveJob{this, without_address, interface, protocol};
        auto flags = without_address ? AVAHI_LOOKUP_NO_ADDRESS : AvahiLookupFlags(0);
        if (!avahi_service_resolver_new(client, interface, protocol, name, type, domain, AVAHI_PROTO_INET, flags,
                                        &Impl::on_resolved, job))
            delete job;
    }

    // Closing the channel lets the browse thread finish once the responder is lost. While setup is
    // still under way, advertise reports the failure itself.
    static void on_client(AvahiClient*, AvahiClientState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (state == AVAHI_CLIENT_FAILURE && self->running) self->channel->close();
    }

    static void on_group(AvahiEntryGroup*, AvahiEntryGroupState state, void*) {
        if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE)
            log_warn(LOG_TARGET, "Kavrel Share: mDNS name could not be registered");
    }

    static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                          const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (event == AVAHI_BROWSER_NEW) {
            // Avahi reports an instance once per interface and protocol. Seen on two, its count is
            // 2: the first removal leaves 1 and returns, the second reaches 0, forgets the
            // addresses and reports the instance gone.
            ++self->sightings[join_name(name, type, domain)];
            self->resolve(interface, protocol, name, type, domain, false);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            auto full = join_name(name, type, domain);
            auto it = self->sightings.find(full);
            if (it != self->sightings.end() && --it->second > 0) return;
            self->sightings.erase(full);
            self->addresses.erase(full);
            self->channel->push(Removed{full});
        } else if (event == AVAHI_BROWSER_FAILURE) {
            self->channel->close();
        }
    }

    // Each resolver serves for a single answer, found or failed, and is freed with its job at the
    // end. A retry reads the job's fields, so it must be started before the delete.
    static void on_resolved(AvahiServiceResolver* r, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                            const char* name, const char* type, const char* domain, const char*,
                            const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                            void* data) {
        auto* job = static_cast<ResolveJob*>(data);
        Impl* self = job->impl;
        if (event == AVAHI_RESOLVER_FAILURE) {
            // No IPv4 address: look again for the rest, so a pull-only device is still listed.
            if (!job->without_address) self->resolve(job->interface, job->protocol, name, type, domain, true);
        } else if (event == AVAHI_RESOLVER_FOUND) {
            ResolvedService s;
            s.full_name = join_name(name, type, domain);
            s.port = port;
            // Addresses pile up per instance over its sightings: if one interface yields A and
            // another then yields B, the second event carries both and repeats what the first one
            // told.
            auto& seen = self->addresses[s.full_name];
            if (!job->without_address && address && address->proto == AVAHI_PROTO_INET) {
                char buf[AVAHI_ADDRESS_STR_MAX];
                avahi_address_snprint(buf, sizeof buf, address);
                if (std::find(seen.begin(), seen.end(), buf) == seen.end()) seen.emplace_back(buf);
            }
            s.ipv4 = seen;
            for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
                char* key = nullptr;
                char* value = nullptr;
                if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
                    // A TXT entry without "=" has a key but a null value, and is left out.
                    if (value) s.txt.emplace(key, value);
                    avahi_free(key);
                    avahi_free(value);
                }
            }
            self->channel->push(std::move(s));
        }
        avahi_service_resolver_free(r);
        delete job;
    }

    // Also serves a half-built setup, and a second call finds only null pointers. The poll lock
    // keeps callbacks out while the objects are freed, the group and browser before the client
    // they belong to. It must be released before the stop, which waits for the event thread; a
    // loop that never started is freed without a stop. An Avahi callback must not call this, as
    // its thread would wait for itself.
    void teardown() {
        if (poll) avahi_threaded_poll_lock(poll);
        if (group) avahi_entry_group_free(group);  // withdraws the records (goodbye packets)
        group = nullptr;
        if (browser) avahi_service_browser_free(browser);
        browser = nullptr;
        if (client) avahi_client_free(client);
        client = nullptr;
        if (poll) {
            avahi_threaded_poll_unlock(poll);
            if (running) avahi_threaded_poll_stop(poll);
            avahi_threaded_poll_free(poll);
        }
        poll = nullptr;
        running = false;
        channel->close();
    }
};

// The event loop is started last, so no responder thread runs while the objects are built and they
// need no poll lock. `full_name` is written only on success.
Result<std::shared_ptr<Discovery>> Discovery::advertise(const std::shared_ptr<Shared>& shared, std::uint16_t http_port,
                                                        std::string& full_name) {
    auto d = std::shared_ptr<Discovery>(new Discovery());
    d->impl_ = std::make_unique<Impl>();
    auto& impl = *d->impl_;
    // The error number is passed as an argument, so it is read from the client before teardown
    // frees that client.
    auto failed = [&](std::string what, int error) {
        impl.teardown();
        return fail(fmt::format("{}: {}", what, avahi_strerror(error)));
    };

    impl.poll = avahi_threaded_poll_new();
    if (!impl.poll) return fail("the mDNS event loop could not be created");
    int error = 0;
    impl.client = avahi_client_new(avahi_threaded_poll_get(impl.poll), AvahiClientFlags(0), &Impl::on_client, &impl, &error);
    if (!impl.client) return failed("no mDNS responder", error);

    const Device& me = shared->me;
    const std::string name = instance_name(me.name, me.id);
    // An id that starts with 0123456789abcdef gives kavrel-0123456789ab.local.
    const std::string host = fmt::format("kavrel-{}.local", me.id.substr(0, 12));
    impl.group = avahi_entry_group_new(impl.client, &Impl::on_group, &impl);
    if (!impl.group) return failed("registration", avahi_client_errno(impl.client));

    AvahiStringList* txt = nullptr;
    txt = avahi_string_list_add_pair(txt, "id", me.id.c_str());
    txt = avahi_string_list_add_pair(txt, "name", me.name.c_str());
    txt = avahi_string_list_add_pair(txt, "platform", std::string(PLATFORM).c_str());
    txt = avahi_string_list_add_pair(txt, "role", "server");
    txt = avahi_string_list_add_pair(txt, "v", "1");
    txt = avahi_string_list_add_pair(txt, "app", me.version.c_str());
    // `tls` and `fp` go out only as a pair; with one missing, neither is announced.
    if (me.tls && me.fp) {
        txt = avahi_string_list_add_pair(txt, "tls", std::to_string(*me.tls).c_str());
        txt = avahi_string_list_add_pair(txt, "fp", me.fp->c_str());
    }
    txt = avahi_string_list_reverse(txt);  // adding prepends; the entries go out in the order above
    int rc = avahi_entry_group_add_service_strlst(impl.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                  name.c_str(), std::string(SERVICE_TYPE).c_str(), nullptr,
                                                  host.c_str(), http_port, txt);
    avahi_string_list_free(txt);
    if (rc < 0) return failed("registration", rc);
    // Having no LAN address is not an error: the service is still announced, only without an
    // address record for its host name.
    if (auto ip = lan_ip()) {
        AvahiAddress address;
        if (avahi_address_parse(ip->c_str(), AVAHI_PROTO_INET, &address)) {
            // The responder already answers reverse look-ups for its own addresses.
            rc = avahi_entry_group_add_address(impl.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
            if (rc < 0) return failed("registration", rc);
        }
    }
    if ((rc = avahi_entry_group_commit(impl.group)) < 0) return failed("registration", rc);

    impl.browser = avahi_service_browser_new(impl.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             std::string(SERVICE_TYPE).c_str(), nullptr, AvahiLookupFlags(0),
                                             &Impl::on_browse, &impl);
    if (!impl.browser) return failed("browse", avahi_client_errno(impl.client));

    try {
        // The thread is detached and holds its own references to the channel and the shared state,
        // so it may outlive this object. It ends when the channel is closed, which teardown also
        // does if the loop fails to start.
        std::thread(browse_thread, impl.channel, shared).detach();
    } catch (const std::exception& e) {
        impl.teardown();
        return fail(e.what());
    }
    if (avahi_threaded_poll_start(impl.poll) < 0) {
        impl.teardown();
        return fail("the mDNS event loop could not be started");
    }
    // Set only after a successful start, because teardown must stop the loop only when it runs.
    impl.running = true;
    // Built by join_name like the names in the browse callbacks, so the two can be compared.
    full_name = join_name(name.c_str(), std::string(SERVICE_TYPE).c_str(), avahi_client_get_domain_name(impl.client));
    return d;
}

Discovery::~Discovery() {
    if (impl_) impl_->teardown();
}

// Withdraws the service at once instead of when the last reference goes; the destructor's teardown
// then finds nothing left to free.
void Discovery::shutdown() { impl_->teardown(); }

}  // namespace kavrel::share
