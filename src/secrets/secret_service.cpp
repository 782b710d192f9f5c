// Secrets in the desktop's Secret Service (libsecret), one item per name under our own schema.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "secrets/secrets.h"

namespace kavrel::secrets {

namespace {

// SECRET_SCHEMA_NONE makes look-ups match the schema's name as well as the `name` attribute, so
// items stored under another schema name are not found. The null entry ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.kavrel.desktop.Secret",
        SECRET_SCHEMA_NONE,
        {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// A service that waits for a prompt nobody can answer must not hold a call forever: each call
// is cancelled after a few seconds.
class Deadline {
public:
    // The thread starts in the body, once the lock and the condition exist. It sleeps until done_
    // is set or the limit passes, and cancels only in the second case. The predicate is tested
    // before waiting, so a destructor that was quicker is not missed. A cancelled libsecret call
    // returns with an error, which the backend method reports.
    explicit Deadline(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    // Runs when the backend method returns: a call answered in 0.2 seconds wakes the watcher at
    // once instead of waiting out the 10. The join must come before the unref, or the watcher
    // could cancel an object already released.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

constexpr std::chrono::seconds CALL_LIMIT{10};

// Takes ownership of `error`: its text is copied before it is freed, so callers must not touch it
// afterwards. Null is allowed, for a store that returns false without an error.
std::string take_message(GError* error, std::string_view what) {
    std::string message = fmt::format("{}: {}", what, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return message;
}

class SecretServiceBackend final : public SecretBackend {
public:
    Result<std::optional<std::string>> get(const std::string& name) override {
        Deadline deadline(CALL_LIMIT);
        GError* error = nullptr;
        // The last null ends libsecret's variable argument list. A null result without an error
        // means that no item matches, which is an empty optional and not a failure.
        gchar* value = secret_password_lookup_sync(schema(), deadline.get(), &error, "name", name.c_str(), nullptr);
        if (error) return fail(take_message(error, "Secret Service lookup failed"));
        if (!value) return std::optional<std::string>();
        std::string out(value);
        secret_password_free(value);
        return std::optional<std::string>(std::move(out));
    }

    Status set(const std::string& name, const std::string& value) override {
        Deadline deadline(CALL_LIMIT);
        GError* error = nullptr;
        std::string label = fmt::format("Kavrel: {}", name);
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                 deadline.get(), &error, "name", name.c_str(), nullptr);
        if (!ok || error) return fail(take_message(error, "Secret Service store failed"));
        return {};
    }

    Status remove(const std::string& name) override {
        Deadline deadline(CALL_LIMIT);
        GError* error = nullptr;
        // The return value only tells whether an item was removed, so it is not read: deleting an
        // absent name succeeds.
        secret_password_clear_sync(schema(), deadline.get(), &error, "name", name.c_str(), nullptr);
        if (error) return fail(take_message(error, "Secret Service delete failed"));
        return {};
    }
};

// Asks the bus daemon itself, waiting at most 5 seconds; a failed call counts as no. `format` must
// fit the method's reply: "(b)" for a yes or no, while anything else is read as a list of names to
// search.
bool bus_reports(GDBusConnection* bus, const char* method, GVariant* args, const char* format) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) g_error_free(error);
    if (!reply) return false;
    bool found = false;
    if (std::string_view(format) == "(b)") {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name))
            if (std::string_view(name) == "org.freedesktop.secrets") found = true;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

// Only a session bus that is there and names a Secret Service (running or startable) counts.
bool service_offered() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without this test GDBus would look for a session bus by other means, even launching one.
    if (!address || !*address) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus) return false;
    // The second question is asked only when the name has no owner, to find a service that the bus
    // can start.
    bool offered = bus_reports(bus, "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), "(b)") ||
                   bus_reports(bus, "ListActivatableNames", nullptr, "(as)");
    g_object_unref(bus);
    return offered;
}

}  // namespace

std::unique_ptr<SecretBackend> make_secret_service_backend() {
    if (!service_offered()) return nullptr;
    return std::make_unique<SecretServiceBackend>();
}

}  // namespace kavrel::secrets
