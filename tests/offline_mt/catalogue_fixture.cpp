/*
 * Builds a fake model catalogue: it compresses and hashes files, collects a JSON record for each
 * and scripts the fake server's replies. Adding a file serves its attachment at once, but the
 * record list is a snapshot taken by publish(), so a test adds first, publishes next and publishes
 * again to show later records.
 */
#include "catalogue_fixture.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "support/temp_dir.h"

namespace kavrel::offline_mt::test {

using kavrel::test::ScriptedReply;

std::string zstd(const std::string& raw) {
    // Sized for the worst case, then cut to the length really written.
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

std::string sha256sum(const std::string& bytes) {
    kavrel::test::TempDir t;
    kavrel::test::write_file(t / "f", bytes);
    std::string out;
    EXPECT_EQ(kavrel::test::run("sha256sum '" + (t / "f").string() + "'", &out), 0);
    // The tool prints 64 hex digits followed by the file name.
    return out.substr(0, 64);
}

FakeCatalogue::FakeCatalogue() = default;

void FakeCatalogue::add(const std::string& from, const std::string& to, const LegFile& file,
                        const FileOptions& options) {
    std::string path = path_of(from, to, file.name);
    std::string served = options.served ? *options.served : zstd(file.bytes);
    raw[path] = file.bytes;
    // The location drops the leading "/att/", 5 characters, because attachments_url() already ends
    // in "/att". The hash is of the uncompressed bytes even when other bytes are served, which
    // lets a test provoke a mismatch.
    records.push_back({
        {"name", file.name},
        {"fileType", file.kind},
        {"sourceLanguage", from},
        {"targetLanguage", to},
        {"version", options.version},
        {"decompressedHash", options.hash ? Json(sha256sum(file.bytes)) : Json(nullptr)},
        {"attachment", {{"location", path.substr(5)}, {"size", options.declared ? *options.declared : served.size()}}},
    });
    fake.on(path, ScriptedReply::bytes(served, "application/octet-stream"));
}

void FakeCatalogue::add_leg(const std::string& from, const std::string& to, const LegShape& shape,
                            const FileOptions& options) {
    for (const auto& f : leg_files_of(shape)) add(from, to, f, options);
}

void FakeCatalogue::publish() { publish(ScriptedReply::bytes(body(), "application/json")); }

void FakeCatalogue::publish(ScriptedReply reply) { fake.on(RECORDS_PATH, std::move(reply)); }

void FakeCatalogue::serve(const std::string& from, const std::string& to, const std::string& name, ScriptedReply r) {
    fake.on(path_of(from, to, name), std::move(r));
}

std::vector<std::string> FakeCatalogue::host_args() const {
    return {"--service", "offline-mt-catalogue=" + catalogue_url(), "--service",
            "offline-mt-attachments=" + attachments_url()};
}

std::size_t FakeCatalogue::downloads(const std::string& from, const std::string& to, const std::string& name) const {
    return fake.requests_to(path_of(from, to, name)).size();
}

std::size_t FakeCatalogue::attachment_requests() const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& r : fake.requests()) n += r.path.starts_with("/att/");
    return n;
}

// Counts the records of the leg whatever their version, so the sum equals one download only when
// the leg was added once.
std::uint64_t FakeCatalogue::declared_total(const std::string& from, const std::string& to) const {
    std::uint64_t n = 0;
    for (const Json& r : records)
        if (r["sourceLanguage"] == from && r["targetLanguage"] == to) n += r["attachment"]["size"].get<std::uint64_t>();
    return n;
}

}  // namespace kavrel::offline_mt::test
