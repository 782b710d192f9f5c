#pragma once
// A fake model catalogue on 127.0.0.1: the record list and the compressed attachments, served by
// the scripted fake server, with digests computed by `sha256sum`.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "leg_fixture.h"
#include "lib/json.h"
#include "support/fake_suwayomi.h"

namespace kavrel::offline_mt::test {

inline constexpr const char* RECORDS_PATH = "/v1/buckets/main/collections/translations-models-v2/records";

std::string zstd(const std::string& raw);
std::string sha256sum(const std::string& bytes);

struct FileOptions {
    std::string version = "3.1";
    bool hash = true;                       // false: "decompressedHash" null
    std::optional<std::string> served;      // bytes served instead of the compressed file
    std::optional<std::uint64_t> declared;  // "size" instead of the served length
};

class FakeCatalogue {
public:
    FakeCatalogue();

    // A record and its attachment at "/att/{from}-{to}/{name}.zst".
    void add(const std::string& from, const std::string& to, const LegFile& file, const FileOptions& options = {});
    void add_leg(const std::string& from, const std::string& to, const LegShape& shape, const FileOptions& options = {});
    // Scripts the record list (or another reply for it).
    void publish();
    void publish(kavrel::test::ScriptedReply reply);
    // Replaces what one attachment's path answers.
    void serve(const std::string& from, const std::string& to, const std::string& name, kavrel::test::ScriptedReply r);

    std::string catalogue_url() const { return fake.base_url(); }
    std::string attachments_url() const { return fake.base_url() + "/att"; }
    std::vector<std::string> host_args() const;
    std::size_t downloads(const std::string& from, const std::string& to, const std::string& name) const;
    std::size_t attachment_requests() const;
    std::string body() const { return Json({{"data", records}}).dump(); }
    std::uint64_t declared_total(const std::string& from, const std::string& to) const;

    kavrel::test::FakeSuwayomi fake;
    Json records = Json::array();
    std::map<std::string, std::string> raw;  // path → decompressed bytes

    static std::string path_of(const std::string& from, const std::string& to, const std::string& name) {
        return "/att/" + from + "-" + to + "/" + name + ".zst";
    }
};

}  // namespace kavrel::offline_mt::test
