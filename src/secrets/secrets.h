#pragma once
// The protected credential store for sign-in secrets. The desktop's Secret Service keeps them
// when the session bus offers one; otherwise they are kept encrypted (AES-256-GCM) in a file in
// the data folder, whose key lives in a file of its own in the configuration folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel::secrets {

// Names are the front end's storage keys; only the program's own ("kavrel.…") are kept.
Status check_secret_name(std::string_view name);

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual Result<std::optional<std::string>> get(const std::string& name) = 0;
    virtual Status set(const std::string& name, const std::string& value) = 0;
    virtual Status remove(const std::string& name) = 0;
};

// The Secret Service on the session bus (libsecret); absent when the bus offers none.
std::unique_ptr<SecretBackend> make_secret_service_backend();

// Secrets encrypted at rest in `data_file`, under the 256-bit key kept in `key_file` (mode 0600).
std::unique_ptr<SecretBackend> make_file_backend(std::filesystem::path data_file, std::filesystem::path key_file);

// Both together: reads try the Secret Service first; writes prefer it (dropping a file copy);
// deletes clear both.
class SecretStore {
public:
    SecretStore(std::unique_ptr<SecretBackend> service, std::unique_ptr<SecretBackend> file);

    Result<std::optional<std::string>> get(std::string_view name);
    Status set(std::string_view name, std::string_view value);
    Status remove(std::string_view name);

private:
    std::unique_ptr<SecretBackend> service_;
    std::unique_ptr<SecretBackend> file_;
};

struct SecretPaths {
    std::filesystem::path data_file;  // in the data folder
    std::filesystem::path key_file;   // in the configuration folder
};

// From XDG_DATA_HOME and XDG_CONFIG_HOME (else HOME); fails when either cannot be resolved.
Result<SecretPaths> secret_paths_from_env();

// The process-wide store, made on first use from the environment.
SecretStore& secret_store();

}  // namespace kavrel::secrets
