#pragma once
// A series served by the fake Suwayomi (real JPEG pages made with libvips), a fake MangaDex the
// test host is pointed at, the real test host with its event stream, and readers of what a
// download left in the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive/zip_archive.h"
#include "image/image.h"
#include "support/eventually.h"
#include "support/fake_mangadex.h"
#include "support/fake_suwayomi.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::test {

namespace fs = std::filesystem;

inline constexpr std::int64_t MANGA = 7;

// A small real JPEG; `seed` changes its colour so pages differ.
inline std::string page_jpeg(int seed) {
    std::vector<std::uint8_t> px(24 * 32 * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 7 + std::size_t(seed) * 53) % 251);
    auto img = image::Image::from_pixels(px, 24, 32, 3);
    auto bytes = img->encode_jpeg(80);
    return std::string(bytes->begin(), bytes->end());
}

inline std::string details_path(std::int64_t index) {
    return FakeSuwayomi::manga_path(MANGA) + "/chapter/" + std::to_string(index);
}
inline std::string page_path(std::int64_t index, int page) {
    return details_path(index) + "/page/" + std::to_string(page);
}

// One entry of the chapter list.
inline Json entry(Json number, std::int64_t index, std::int64_t pages, std::string name = "") {
    Json e = {{"chapterNumber", std::move(number)}, {"index", index}, {"pageCount", pages}};
    if (!name.empty()) e["name"] = std::move(name);
    return e;
}

// The details and every page of chapter `index`; pages are JPEG unless scripted otherwise later.
inline void serve_chapter(FakeSuwayomi& fake, std::int64_t index, int pages) {
    fake.on(details_path(index), ScriptedReply::json({{"pageCount", pages}}));
    for (int p = 0; p < pages; ++p)
        fake.on(page_path(index, p), ScriptedReply::bytes(page_jpeg(int(index) * 100 + p), "image/jpeg"));
}

// The chapter list plus every entry's chapter, each entry's "index" being its server index.
inline void serve_series(FakeSuwayomi& fake, const Json& entries) {
    fake.on(FakeSuwayomi::chapters_path(MANGA), ScriptedReply::json(entries));
    for (const auto& e : entries)
        if (e.contains("index") && e["index"].is_number_integer() && e["index"].get<std::int64_t>() > 0)
            serve_chapter(fake, e["index"].get<std::int64_t>(), int(e.value("pageCount", 0)));
}

inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The entry names of a CBZ after `unzip -t` found it sound; every page entry must decode.
inline std::vector<std::string> checked_volume(const fs::path& volume) {
    std::string out;
    EXPECT_EQ(run("unzip -t -q '" + volume.string() + "'", &out), 0) << out;
    auto zip = archive::ZipArchive::open(volume);
    EXPECT_TRUE(zip) << volume;
    std::vector<std::string> names;
    if (!zip) return names;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        names.emplace_back(*zip->name(i));
        auto bytes = zip->read(i);
        EXPECT_TRUE(bytes) << names.back();
        if (!bytes) continue;
        auto decoded = image::Image::decode(*bytes);
        auto srgb = decoded ? decoded->to_srgb8() : Result<image::Image>(fail(decoded.error()));
        EXPECT_TRUE(srgb && srgb->pixels8()) << names.back() << " does not decode";
    }
    return names;
}

struct DownloadHost : ::testing::Test {
    FakeSuwayomi fake;
    FakeMangadex dex;  // finds nothing unless scripted; never the real service
    TempDir lib;
    std::unique_ptr<TesthostProcess> host;
    std::unique_ptr<EventStream> stream;

    void SetUp() override { start_host(); }

    void start_host() {
        stream.reset();
        host = std::make_unique<TesthostProcess>(std::vector<std::string>{
            "--test-events", "--service", "mangadex-api=" + dex.api_base(), "--service",
            "mangadex-covers=" + dex.covers_base()});
        stream = std::make_unique<EventStream>(host->port());
        ASSERT_TRUE(stream->wait_connected());
    }

    fs::path series(const std::string& name = "Blue Harbor") const { return lib / name; }

    Json args(Json overrides = Json::object()) const {
        Json a = {{"baseUrl", fake.base_url()}, {"username", ""},        {"password", ""},
                  {"mangaId", MANGA},           {"libraryRoot", lib.path().string()},
                  {"seriesName", "Blue Harbor"}, {"plan", Json::array()}, {"format", "cbz"},
                  {"nameTemplate", nullptr},    {"deleteLoose", false},  {"raw", false},
                  {"chaptersFolder", false},    {"volumesInRoot", false}};
        for (auto& [k, v] : overrides.items()) a[k] = v;
        return a;
    }

    HttpAnswer download(Json overrides = Json::object()) const {
        return host->call("suwayomi_download_series", args(std::move(overrides)).dump());
    }
    Json download_ok(Json overrides = Json::object()) const {
        auto got = download(std::move(overrides));
        EXPECT_EQ(got.status, 200) << got.body;
        return got.status == 200 ? Json::parse(got.body) : Json();
    }

    // Every event the host sent before now: a marker emitted now reaches the stream after them.
    std::vector<SseEvent> settled_events() const {
        static std::atomic<int> markers{0};
        const std::string marker = std::string(MARKER) + std::to_string(markers++);
        EXPECT_EQ(host->post("/emit/" + marker, "", "application/json").status, 204);
        EXPECT_TRUE(stream->wait_for(marker)) << "the marker never came back";
        std::vector<SseEvent> out;
        for (auto& e : stream->events()) {
            if (e.name == marker) break;
            if (!e.name.starts_with(MARKER)) out.push_back(std::move(e));
        }
        return out;
    }
    static constexpr std::string_view MARKER = "test:settled-";
    std::vector<std::string> labels(const std::string& event = "suwayomi:progress") const {
        std::vector<std::string> out;
        for (const auto& e : settled_events())
            if (e.name == event) out.push_back(e.data["label"].get<std::string>());
        return out;
    }
    // Names of the events in order, progress events as "phase:label".
    std::vector<std::string> timeline() const {
        std::vector<std::string> out;
        for (const auto& e : settled_events()) {
            if (e.name == "suwayomi:progress") out.push_back(e.data["phase"].get<std::string>() + ":" +
                                                             e.data["label"].get<std::string>());
            else if (e.name.starts_with("suwayomi:")) out.push_back(e.name);
        }
        return out;
    }
};

}  // namespace kavrel::test
