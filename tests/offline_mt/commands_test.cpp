// The four commands and the install event through the real test host, one fresh process per
// scenario (the catalogue stays in memory for the life of a process).
#include <gtest/gtest.h>

#include <thread>

#include "catalogue_fixture.h"
#include "support/testhost_process.h"

namespace kavrel::offline_mt {
namespace {

namespace fs = std::filesystem;
using kavrel::test::EventStream;
using kavrel::test::ScriptedReply;
using kavrel::test::TesthostProcess;
using test::FakeCatalogue;
using test::LegShape;

fs::path host_dir(const TesthostProcess& host) { return host.home().path() / "data/com.kavrel.desktop/offline-mt"; }

// On an unexpected status it records the failure and returns null, because an error body is plain
// text and parsing it would throw.
Json ok(const TesthostProcess& host, const std::string& command, const Json& args) {
    auto a = host.call(command, args.dump());
    EXPECT_EQ(a.status, 200) << command << ": " << a.body;
    return a.status == 200 ? Json::parse(a.body) : Json();
}

std::string failure(const TesthostProcess& host, const std::string& command, const Json& args) {
    auto a = host.call(command, args.dump());
    EXPECT_NE(a.status, 200) << command << ": " << a.body;
    return a.body;
}

// The first number is what is left to download, the second what the folder takes up on disk.
Json status_of(const char* s, std::uint64_t bytes, std::uint64_t stored) {
    return Json{{"status", s}, {"bytes", bytes}, {"stored", stored}};
}

// Leaves four usable legs and one that is too old. None leads from fr to en, so French can be a
// target but not a source. The caller still has to publish the list.
void catalogue_of_four(FakeCatalogue& c) {
    c.add_leg("ja", "en", LegShape{.winner = 5});
    c.add_leg("en", "fr", LegShape{.winner = 9});
    c.add_leg("en", "pt", LegShape{});
    c.add_leg("en", "ja", LegShape{});
    c.add_leg("en", "de", LegShape{}, [] {
        test::FileOptions old;
        old.version = "2.0";  // another major version: never listed
        return old;
    }());
}

TEST(OfflineMtCommands, StatusLanguagesInstallRemove) {
    FakeCatalogue c;
    catalogue_of_four(c);
    c.publish();
    TesthostProcess host(c.host_args());

    // Before any fetch and without "records.json"; a leftover temporary folder counts.
    kavrel::test::write_file(host_dir(host) / ".en-fr.new/x", "0123456789");
    // Asking for the status doesn't fetch the list, so the download size is still 0; the 10 are
    // the bytes of the leftover file.
    EXPECT_EQ(ok(host, "offline_mt_status", {{"source", "en"}, {"target", "fr"}}), status_of("download", 0, 10));
    // Both tags stand for the same language, so there is no leg to install. The stored size covers
    // the whole folder and not just this pair.
    EXPECT_EQ(ok(host, "offline_mt_status", {{"source", "en"}, {"target", "en-US"}}), status_of("unsupported", 0, 10));
    EXPECT_NE(failure(host, "offline_mt_status", {{"source", "en"}}).find("invalid args `target`"), std::string::npos);

    // Joins id and status, so one comparison covers the order, the languages and their state.
    auto ids = [&](const char* source) {
        std::vector<std::string> out;
        for (const Json& l : ok(host, "offline_mt_languages", {{"source", source}}))
            out.push_back(l["id"].get<std::string>() + ":" + l["status"].get<std::string>());
        return out;
    };
    using Ids = std::vector<std::string>;
    // This request fetches the list. The "pt" records are shown as "pt-BR", and German is missing
    // because its version is 2.0.
    EXPECT_EQ(ids("en"), (Ids{"fr:download", "ja:download", "pt-BR:download"}));
    // English is reached directly and the others through it; Japanese itself is left out.
    EXPECT_EQ(ids("ja-JP"), (Ids{"en:download", "fr:download", "pt-BR:download"}));
    EXPECT_EQ(ids("fr"), Ids{}) << "no model from fr to English";
    EXPECT_TRUE(fs::exists(host_dir(host) / "records.json"));

    EventStream events(host.port());
    // The stream must be connected before the install starts, or its first event could be missed.
    ASSERT_TRUE(events.wait_connected());
    std::uint64_t total = c.declared_total("en", "fr");
    Json installed = ok(host, "offline_mt_install", {{"source", "en-US"}, {"target", "fr"}});
    EXPECT_EQ(installed["status"], "installed");
    std::vector<Json> seen;
    // Events travel apart from the command's reply and may arrive after it, so the test polls. The
    // list is rebuilt on each try to avoid counting an event twice.
    kavrel::test::eventually([&] {
        seen.clear();
        for (const auto& e : events.events())
            if (e.name == "offline-mt:install") seen.push_back(e.data);
        return !seen.empty() && seen.back()["phase"] == "done";
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (Json{{"phase", "download"}, {"done", 0}, {"total", total}}));
    EXPECT_EQ(seen[1], (Json{{"phase", "verify"}, {"done", total}, {"total", total}}));
    EXPECT_EQ(seen[2], (Json{{"phase", "done"}, {"done", total}, {"total", total}}));
    EXPECT_EQ(ids("en"), (Ids{"fr:installed", "ja:download", "pt-BR:download"}));

    // ja to fr: only the first leg is left to download.
    Json ja_fr = ok(host, "offline_mt_status", {{"source", "ja"}, {"target", "fr"}});
    EXPECT_EQ(ja_fr["status"], "download");
    // The leg from en to fr is already on disk and adds nothing.
    EXPECT_EQ(ja_fr["bytes"], c.declared_total("ja", "en"));

    EXPECT_EQ(ok(host, "offline_mt_remove", Json::object()), Json(nullptr));
    EXPECT_FALSE(fs::exists(host_dir(host)));
    // The folder is gone with its "records.json", yet the list is still in memory: the size is now
    // the full total, where the first status gave 0.
    EXPECT_EQ(ok(host, "offline_mt_status", {{"source", "en"}, {"target", "fr"}}), status_of("download", total, 0));
    // Removing what is no longer there succeeds as well.
    EXPECT_EQ(ok(host, "offline_mt_remove", Json::object()), Json(nullptr));
    EXPECT_EQ(ok(host, "offline_mt_status", {{"source", "en"}, {"target", "es"}}), status_of("unsupported", 0, 0));
}

TEST(OfflineMtCommands, CatalogueFallbacks) {
    FakeCatalogue c;
    catalogue_of_four(c);
    const Json en_fr = {{"source", "en"}, {"target", "fr"}};

    // No answer worth keeping and no cache file: the fetch error; then a later fetch succeeds.
    c.publish(ScriptedReply::status_only(503));
    {
        TesthostProcess host(c.host_args());
        EXPECT_EQ(failure(host, "offline_mt_install", en_fr),
                  "Mozilla's model list didn't answer (503 Service Unavailable).");
        // The same failure that stops an install gives an empty language list here.
        EXPECT_EQ(ok(host, "offline_mt_languages", {{"source", "en"}}), Json::array());
        c.publish();
        // A failed fetch is not remembered, so this install asks the service again within the same
        // process.
        EXPECT_EQ(ok(host, "offline_mt_install", en_fr)["status"], "installed");
        // Once read, the list stays for the run even when the service fails.
        c.publish(ScriptedReply::status_only(500));
        EXPECT_EQ(ok(host, "offline_mt_languages", {{"source", "en"}}).size(), 3u);
    }

    // Offline start: the cache file serves; a body that is not a catalogue does not fall back.
    const std::string good = c.body();
    c.publish(ScriptedReply::status_only(503));
    {
        TesthostProcess host(c.host_args());
        // Written after the process has started: the file is read when a command first needs the
        // list.
        kavrel::test::write_file(host_dir(host) / "records.json", good);
        EXPECT_EQ(ok(host, "offline_mt_languages", {{"source", "en"}}).size(), 3u);
        EXPECT_EQ(kavrel::test::read_file(host_dir(host) / "records.json"), good) << "not rewritten";
    }
    c.publish(ScriptedReply::json(Json::object()));
    {
        TesthostProcess host(c.host_args());
        kavrel::test::write_file(host_dir(host) / "records.json", good);
        // The reply is valid JSON with status 200 but lacks "data". That is reported as an error,
        // even with a good cache file in place, and the file is left as it was.
        EXPECT_NE(failure(host, "offline_mt_install", en_fr).find("data"), std::string::npos);
        EXPECT_EQ(kavrel::test::read_file(host_dir(host) / "records.json"), good);
    }

    // Nothing listening and no cache file: the client's own text.
    int closed_port;
    {
        // Exists just long enough to obtain a port number; once the block ends, a connection there
        // is refused.
        kavrel::test::FakeSuwayomi gone;
        closed_port = gone.port();
    }
    TesthostProcess offline({"--service", "offline-mt-catalogue=http://127.0.0.1:" + std::to_string(closed_port)});
    EXPECT_NE(failure(offline, "offline_mt_install", en_fr).find("Couldn't connect to server"), std::string::npos);
    EXPECT_EQ(ok(offline, "offline_mt_status", en_fr), status_of("download", 0, 0));
}

TEST(OfflineMtCommands, LatinOneCatalogueBody) {
    FakeCatalogue c;
    c.add_leg("en", "fr", LegShape{});
    // The note goes in front of the closing brace and becomes a second key beside "data", which
    // the parser ignores.
    std::string body = c.body();
    // Any byte above 0x7F would be a UTF-8 error; as Latin-1 it is a letter.
    body.insert(body.size() - 1, ", \"note\": \"caf\xE9\"");
    c.publish(ScriptedReply::bytes(body, "application/json; charset=ISO-8859-1"));
    TesthostProcess host(c.host_args());
    EXPECT_EQ(ok(host, "offline_mt_languages", {{"source", "en"}}).size(), 1u);
    // The cache file holds the decoded text, so the single byte E9 has become the two UTF-8 bytes
    // C3 A9.
    EXPECT_NE(kavrel::test::read_file(host_dir(host) / "records.json").find("caf\u00E9"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::offline_mt
