/*
 * Checks the node's saved identity: a certificate and key kept as Base64 in share-identity.json,
 * and the fingerprint by which peers know it. load_identity creates the file when it is missing or
 * unusable and otherwise returns the same identity again. The tests call it repeatedly on one
 * temporary folder to see what is kept and what is replaced, and use the openssl tool as an
 * independent reader of the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/digest.h"
#include "share/identity.h"
#include "share/share.h"
#include "support/temp_dir.h"

namespace kavrel::share {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Keeps just the permission bits. The struct starts zeroed, so a failed stat gives 0 and fails the
// comparison with 0600.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(ShareIdentity, Base64IsStandardAndDecodedOnlyInCanonicalForm) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode("\xff\xfe\xfd"), "//79");
    // Each byte string has exactly one accepted text. In "Zm9vYh==" the final "h" is 33, binary
    // 100001: its top two bits complete the letter b and the other four should be zero, but the
    // last is set. "Zm9vYg==" has "g", 100000, and is accepted.
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"", ""}, {"//79", "\xff\xfe\xfd"},
        {"Zm9vYg", std::nullopt},     // padding missing
        {"Zm9vYh==", std::nullopt},   // left-over bits set
        {"Zm9v\nYg==", std::nullopt}, // line break
        {"Zm9-Yg==", std::nullopt},   // URL alphabet
        {"Zg==Zg==", std::nullopt},   // padding inside
        {"Z===", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
}

TEST(ShareIdentity, AnIntactFileKeepsItsFingerprintAndIsOwnerOnly) {
    TempDir dir;
    auto first = load_identity(dir.path());
    ASSERT_TRUE(first);
    const auto file = dir / "share-identity.json";
    EXPECT_EQ(mode_of(file), 0600u);
    auto again = load_identity(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fp, first->fp);
    // The fingerprint is derived from the certificate, so it can be recomputed to show that the
    // two belong together.
    EXPECT_EQ(again->fp, fingerprint(again->cert));

    auto text = test::read_file(file);
    // Fixes the layout of the saved text: compact JSON with the certificate first and the key
    // second.
    EXPECT_EQ(text.rfind(R"({"cert":")", 0), 0u) << text;
    EXPECT_NE(text.find(R"(","key":")"), std::string::npos);
}

TEST(ShareIdentity, CorruptFilesAreReplacedByANewIdentity) {
    TempDir dir;
    const auto file = dir / "share-identity.json";
    auto original = load_identity(dir.path());
    ASSERT_TRUE(original);
    const std::string cases[] = {
        "not json",
        R"({"cert":"Zm9v"})",
        R"({"cert":1,"key":"Zm9v"})",
        R"({"cert":"Zm9v!","key":"Zm9v"})",
        R"({"cert":"Zm9v","key":"Zm9v"})",  // Base64, but no certificate inside
    };
    // Moves on with each round, so a new identity is compared with the one just before it, not
    // only with the original.
    std::string last_fp = original->fp;
    for (const auto& c : cases) {
        test::write_file(file, c);
        ::chmod(file.c_str(), 0644);
        auto id = load_identity(dir.path());
        ASSERT_TRUE(id) << c;
        EXPECT_NE(id->fp, last_fp) << c;
        // Loading a second time must give the same fingerprint; if the replacement were only
        // returned and not written, each load would make another.
        EXPECT_EQ(load_identity(dir.path())->fp, id->fp) << "the replacement was saved";
        EXPECT_EQ(mode_of(file), 0600u) << "an old file's wider mode is not kept";
        last_fp = id->fp;
    }
}

// Both cases must report failure rather than return an identity that could not be saved and would
// change at the next start.
TEST(ShareIdentity, NoFolderOrAnUnwritableOneGivesNoIdentity) {
    EXPECT_FALSE(load_identity(std::nullopt));
    TempDir dir;
    // A file where the folder should be: nothing can be created under it, even as root.
    test::write_file(dir / "blocked", "x");
    EXPECT_FALSE(load_identity(dir / "blocked" / "data"));
}

TEST(ShareIdentity, TheCertificateIsSelfSignedP256ForKavrelLocal) {
    TempDir dir;
    auto id = load_identity(dir.path());
    ASSERT_TRUE(id);
    test::write_file(dir / "cert.der", id->cert);
    test::write_file(dir / "key.der", id->key);
    std::string text;
    ASSERT_EQ(test::run("openssl x509 -inform DER -in " + (dir / "cert.der").string() + " -noout -text", &text), 0);
    EXPECT_NE(text.find("DNS:kavrel.local"), std::string::npos) << text;
    // The second search starts four characters into the first match, just past its "DNS:", so it
    // can only find a further name.
    EXPECT_EQ(text.find("DNS:", text.find("DNS:kavrel.local") + 4), std::string::npos) << "one name only";
    EXPECT_NE(text.find("prime256v1"), std::string::npos);
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos);
    std::string key;
    ASSERT_EQ(test::run("openssl pkey -inform DER -in " + (dir / "key.der").string() + " -noout -text 2>&1", &key), 0)
        << "PKCS#8 DER";
    std::string digest;
    // Hashes the certificate as openssl writes it back in DER, which ties the fingerprint to
    // SHA-256 over the whole certificate, in lower-case hex.
    ASSERT_EQ(test::run("openssl x509 -inform DER -in " + (dir / "cert.der").string() + " -outform DER | sha256sum",
                        &digest),
              0);
    EXPECT_EQ(digest.substr(0, 64), id->fp);
}

}  // namespace
}  // namespace kavrel::share
