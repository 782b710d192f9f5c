/*
 * Decides whether a message was signed by a given minisign key. `read_signature` is the common
 * path: it splits the signature text, compares the key id and verifies the global signature, so a
 * trusted comment is handed out only after that check. `verify_minisign` then verifies the
 * signature over the message itself, or over its hash, while `signed_trusted_comment` stops before
 * that step. Every failure along the way ends in an error, with no weaker check to fall back on.
 */
#include "plugins/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lib/digest.h"

namespace kavrel {

namespace {

// Returns views into `text`, which must outlive them. Empty lines are dropped and a CR before the
// line feed is cut, so Windows line ends and trailing blank lines do not upset the line counts
// tested later.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, std::string_view signature,
                    std::string_view message) {
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named, and OpenSSL verifies it only in a
    // single call over the whole message.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(message.data(), message.size(), out, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
    auto lines = lines_of(text);
    if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
    auto bytes = lines.size() == 1 ? base64_decode_strict(lines.front()) : std::nullopt;
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of public key, which is where the offsets 2
    // and 10 below come from.
    if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0)
        return fail("The updater key is not a minisign public key");
    MinisignKey key;
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.public_key.begin());
    return key;
}

namespace {

struct SignatureFile {
    std::string algorithm;  // "Ed" or "ED"
    std::string signature;  // the 64 signature bytes
    std::string trusted_comment;
    std::string global;  // the signature over signature and trusted comment
};

Result<SignatureFile> read_signature(const MinisignKey& key, std::string_view text) {
    auto lines = lines_of(text);
    // untrusted comment, signature, trusted comment, global signature
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return fail("The update's signature is not a minisign signature");
    auto sig = base64_decode_strict(lines[1]);
    auto global = base64_decode_strict(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the
    // bare 64.
    if (!sig || sig->size() != 74 || !global || global->size() != 64)
        return fail("The update's signature is not a minisign signature");
    std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail("The update's signature is not a minisign signature");
    // Compared before any signature is verified, so that a different key gets its own message
    // instead of a plain mismatch.
    if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0)
        return fail("The update was signed with another key: the package was refused");
    // The prefix "trusted comment: " is 17 characters long, its final space included; what follows
    // must be kept byte for byte, because it is part of the signed text.
    SignatureFile out{algorithm, sig->substr(10), std::string(lines[2].substr(17)), *global};
    // The trusted comment is signed together with the signature, so it cannot be swapped.
    if (!ed25519_verify(key.public_key, out.global, out.signature + out.trusted_comment)) return fail(SIGNATURE_MISMATCH);
    return out;
}

}  // namespace

Result<std::string> signed_trusted_comment(const MinisignKey& key, std::string_view signature) {
    return TRY(read_signature(key, signature)).trusted_comment;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view message) {
    SignatureFile file = TRY(read_signature(key, signature));
    std::optional<std::string> hashed;
    if (file.algorithm == "ED") {
        hashed = blake2b512(message);
        // A failed hash refuses the message; going on would verify the signature over the raw
        // message instead.
        if (!hashed) return fail(SIGNATURE_MISMATCH);
    }
    if (!ed25519_verify(key.public_key, file.signature, hashed ? std::string_view(*hashed) : message))
        return fail(SIGNATURE_MISMATCH);
    // A member of a local is not moved on return by itself, so the move is spelled out to avoid a
    // copy.
    return std::move(file.trusted_comment);
}

}  // namespace kavrel
