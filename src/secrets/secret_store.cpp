/*
 * Puts one interface over two places for secrets, the desktop's Secret Service and an encrypted
 * file, either of which may be missing as a null pointer. Every operation first checks the name,
 * then turns to the service and, where still needed, to the file. The process-wide store picks its
 * backends once, under a lock, and keeps them from then on.
 */
#include <fmt/format.h>

#include <mutex>

#include "app/app_dirs.h"
#include "lib/log.h"
#include "secrets/secrets.h"

namespace kavrel::secrets {

Status check_secret_name(std::string_view name) {
    // "kavrel." is 7 characters long, so the size test asks for at least one more: "kavrel.a"
    // passes, "kavrel." does not.
    if (name.size() > 7 && name.starts_with("kavrel.")) return {};
    return fail(fmt::format("Not a Kavrel secret name: {}", name));
}

SecretStore::SecretStore(std::unique_ptr<SecretBackend> service, std::unique_ptr<SecretBackend> file)
    : service_(std::move(service)), file_(std::move(file)) {}

Result<std::optional<std::string>> SecretStore::get(std::string_view name) {
    TRY(check_secret_name(name));
    std::string key(name);
    if (service_) {
        auto found = service_->get(key);
        // The outer test is for success, the inner one for a value. A miss and a failure both go
        // on to the file, but only the failure is logged.
        if (found && *found) return found;
        if (!found) log_warn("secrets", fmt::format("Secret Service lookup failed: {}", found.error()));
    }
    if (!file_) return std::optional<std::string>();
    return file_->get(key);
}

Status SecretStore::set(std::string_view name, std::string_view value) {
    TRY(check_secret_name(name));
    std::string key(name);
    std::string text(value);
    if (service_) {
        auto stored = service_->set(key, text);
        if (stored) {
            // The protected copy wins; a copy left in the file would outlive a later delete there.
            if (file_) {
                if (auto dropped = file_->remove(key); !dropped)
                    log_warn("secrets", fmt::format("Could not drop the file copy: {}", dropped.error()));
            }
            return {};
        }
        log_warn("secrets", fmt::format("Secret Service store failed, using the encrypted file: {}", stored.error()));
    }
    if (!file_) return fail("No place to keep secrets: the data or configuration folder is unknown");
    return file_->set(key, text);
}

Status SecretStore::remove(std::string_view name) {
    TRY(check_secret_name(name));
    std::string key(name);
    Status result;
    if (service_) {
        // A failure here does not keep the file's copy from being deleted. If both fail, the
        // caller gets the file's error.
        if (auto r = service_->remove(key); !r) result = r;
    }
    if (file_) {
        if (auto r = file_->remove(key); !r) result = r;
    }
    return result;
}

Result<SecretPaths> secret_paths_from_env() {
    AppDirs dirs = app_dirs_from_env();
    if (!dirs.data || !dirs.config) return fail("The data or configuration folder is unknown");
    return SecretPaths{*dirs.data / "secrets.bin", *dirs.config / "secrets.key"};
}

SecretStore& secret_store() {
    static std::mutex mutex;
    static std::unique_ptr<SecretStore> store;
    std::lock_guard lock(mutex);
    if (!store) {
        std::unique_ptr<SecretBackend> file;
        // When the folders are unknown `file` stays null, and the store has the service alone to
        // work with.
        if (auto paths = secret_paths_from_env()) file = make_file_backend(paths->data_file, paths->key_file);
        store = std::make_unique<SecretStore>(make_secret_service_backend(), std::move(file));
    }
    return *store;
}

}  // namespace kavrel::secrets
