// Secrets encrypted at rest. The file holds "KVS1", a 12-byte nonce, the AES-256-GCM ciphertext
// of a JSON object {name: value} and its 16-byte tag; every write draws a fresh nonce. The key
// is 32 random bytes in a file of its own, readable by the owner only, outside the data folder.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/atomic_write.h"
#include "lib/json.h"
#include "lib/log.h"
#include "secrets/secrets.h"

namespace kavrel::secrets {

namespace {

namespace fs = std::filesystem;

// The GCM tag covers this marker too, although it is stored in clear. Changing it or a size below
// makes existing files unreadable.
constexpr std::string_view MAGIC = "KVS1";
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t NONCE_SIZE = 12;
constexpr std::size_t TAG_SIZE = 16;

using Key = std::array<unsigned char, KEY_SIZE>;
using Bytes = std::vector<unsigned char>;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::optional<Bytes> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// create_directories returns true only when it made the folder, so a new folder is narrowed to the
// owner (0700) while an existing one keeps its mode.
Status make_private_dir(const fs::path& dir) {
    std::error_code ec;
    bool made = fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("Could not create {}: {}", dir.string(), ec.message()));
    if (made) fs::permissions(dir, fs::perms::owner_all, ec);
    return {};
}

// Builds the whole file image that open_sealed reads back. For 100 bytes of text the buffer is 4 +
// 12 + 100 + 16 = 132 bytes: the cipher text starts at 16 and the tag at 116. GCM output is as
// long as its input, so no padding has to be allowed for.
Result<Bytes> seal(const Key& key, std::string_view plain) {
    // Sized once: magic, nonce, cipher text, tag.
    Bytes out(MAGIC.size() + NONCE_SIZE + plain.size() + TAG_SIZE);
    std::array<unsigned char, NONCE_SIZE> nonce{};
    // GCM loses its protection when a nonce repeats under one key, and the key stays the same
    // across writes, so a failed draw must end the write rather than go on with the zeroed array.
    if (RAND_bytes(nonce.data(), int(nonce.size())) != 1) return fail("Could not draw a nonce");
    std::copy(MAGIC.begin(), MAGIC.end(), out.begin());
    std::copy(nonce.begin(), nonce.end(), out.begin() + std::ptrdiff_t(MAGIC.size()));
    Cipher ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // With a null output pointer, EVP_EncryptUpdate takes its input as associated data:
    // authenticated, not encrypted. This has to come before the plain text, and open_sealed must
    // pass the same bytes.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                          int(MAGIC.size())) != 1)
        return fail("Could not encrypt the secrets");
    const std::size_t at = MAGIC.size() + NONCE_SIZE;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + at, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          int(plain.size())) != 1)
        return fail("Could not encrypt the secrets");
    int tail = 0;
    // The tag exists only after the final step, so it is fetched last.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + at + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(TAG_SIZE), out.data() + at + plain.size()) != 1)
        return fail("Could not encrypt the secrets");
    return out;
}

// Nothing when the file does not open with this key (lost or replaced key, damaged file).
std::optional<std::string> open_sealed(const Key& key, const Bytes& data) {
    // The size test also keeps body_len from wrapping round below: 32 bytes, the least accepted,
    // gives a body of 0, and 132 bytes gives 100.
    if (data.size() < MAGIC.size() + NONCE_SIZE + TAG_SIZE ||
        !std::equal(MAGIC.begin(), MAGIC.end(), data.begin()))
        return std::nullopt;
    const unsigned char* nonce = data.data() + MAGIC.size();
    const unsigned char* body = nonce + NONCE_SIZE;
    std::size_t body_len = data.size() - MAGIC.size() - NONCE_SIZE - TAG_SIZE;
    Cipher ctx(EVP_CIPHER_CTX_new());
    std::string plain(body_len, '\0');
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(MAGIC.data()),
                          int(MAGIC.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, body, int(body_len)) != 1)
        return std::nullopt;
    Bytes tag(body + body_len, body + body_len + TAG_SIZE);
    int tail = 0;
    // The expected tag must be set before the final step, which compares it with the one computed
    // over MAGIC and the body. Until that succeeds `plain` holds unverified bytes, so it is
    // returned only afterwards.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(TAG_SIZE), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
        return std::nullopt;
    return plain;
}

// Keeps no secrets between calls: each operation reads the whole file, and a change writes the
// whole object back. The public methods hold mutex_ from load to save, so two changes made through
// one object cannot undo each other. load and save rely on that lock and must not take it
// themselves, as std::mutex is not recursive.
class FileBackend final : public SecretBackend {
public:
    FileBackend(fs::path data_file, fs::path key_file) : data_(std::move(data_file)), key_(std::move(key_file)) {}

    Result<std::optional<std::string>> get(const std::string& name) override {
        std::lock_guard lock(mutex_);
        auto all = TRY(load());
        auto it = all.find(name);
        if (it == all.end() || !it->is_string()) return std::optional<std::string>();
        return std::optional<std::string>(it->get<std::string>());
    }

    Status set(const std::string& name, const std::string& value) override {
        std::lock_guard lock(mutex_);
        auto all = TRY(load());
        all[name] = value;
        return save(all);
    }

    Status remove(const std::string& name) override {
        std::lock_guard lock(mutex_);
        auto all = TRY(load());
        // Nothing is written for an unknown name, so a delete alone never creates a key or a
        // secrets file.
        if (!all.contains(name)) return {};
        all.erase(name);
        return save(all);
    }

private:
    // Run by load, and so ahead of every get, set and remove. weakly_canonical resolves links and
    // accepts folders that do not exist yet, so two spellings of one folder compare equal.
    Status check_apart() const {
        std::error_code ec;
        auto data_dir = fs::weakly_canonical(data_.parent_path(), ec);
        auto key_dir = fs::weakly_canonical(key_.parent_path(), ec);
        if (data_dir == key_dir) return fail("The secrets' key must not be kept beside them");
        return {};
    }

    std::optional<Key> read_key() const {
        auto bytes = read_bytes(key_);
        if (!bytes || bytes->size() != KEY_SIZE) return std::nullopt;
        Key key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        return key;
    }

    Result<Key> create_key() const {
        TRY(make_private_dir(key_.parent_path()));
        Key key;
        if (RAND_bytes(key.data(), int(key.size())) != 1) return fail("Could not draw a key");
        auto temp = key_;
        temp += ".tmp";
        // The mode is narrowed to 0600 on the open descriptor before the first key byte is
        // written, so no part of the key lands in a file with wider permissions.
        TRY(write_file_atomic(key_, temp, [&](int fd) -> Status {
            if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
                return fail(fmt::format("{}: {}", temp.string(), std::strerror(errno)));
            return write_all(fd, std::span<const std::uint8_t>(key.data(), key.size()));
        }));
        return key;
    }

    // The stored secrets; an unreadable file (no key, another key, damage) reads as none.
    Result<Json> load() {
        TRY(check_apart());
        Json empty = Json::object();
        auto data = read_bytes(data_);
        if (!data) return empty;
        auto key = read_key();
        if (!key) return empty;
        auto plain = open_sealed(*key, *data);
        if (!plain) {
            log_warn("secrets", "The secrets file does not open with its key; reading it as empty");
            return empty;
        }
        // The false turns exceptions off: text that is not JSON comes back as a discarded value,
        // which fails is_object and reads as empty.
        Json parsed = Json::parse(*plain, nullptr, false);
        return parsed.is_object() ? parsed : empty;
    }

    // The key is settled first, so a new key is already written before any data is sealed under
    // it.
    Status save(const Json& all) {
        auto key = read_key();
        // Without its key the old file is unreadable anyway: it is replaced under a new key.
        if (!key) key = TRY(create_key());
        auto sealed = TRY(seal(*key, all.dump()));
        TRY(make_private_dir(data_.parent_path()));
        auto temp = data_;
        temp += ".tmp";
        return write_file_atomic(data_, temp, [&](int fd) -> Status {
            if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
                return fail(fmt::format("{}: {}", temp.string(), std::strerror(errno)));
            return write_all(fd, std::span<const std::uint8_t>(sealed.data(), sealed.size()));
        });
    }

    fs::path data_;
    fs::path key_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SecretBackend> make_file_backend(std::filesystem::path data_file, std::filesystem::path key_file) {
    return std::make_unique<FileBackend>(std::move(data_file), std::move(key_file));
}

}  // namespace kavrel::secrets
