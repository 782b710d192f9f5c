#pragma once
// Small generated series for the page pipeline: "My Series" with the chapter folders "Chapter 1"
// (two PNG pages) and "Chapter 2" (one JPEG page), and "Packed" with "Chapter 1.cbz" holding the
// first page of "My Series"; pages drawn with balloons and text strokes, plus the text boxes a recogniser
// would report for them (in process, or as the test host's recogniser file).
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image/image.h"
#include "lib/digest.h"
#include "ocr/ocr.h"
#include "support/temp_dir.h"
#include "translate/canvas.h"

namespace kavrel::test {

namespace fs = std::filesystem;

struct DrawnBalloon {
    int cx, cy;
    std::string text;
};

// Balloons with black outlines around three lines of strokes each.
inline std::string balloon_page(int width, int height, const std::vector<DrawnBalloon>& balloons, bool jpeg = false) {
    Canvas c(width, height, 255);
    for (const auto& b : balloons) {
        c.balloon(b.cx, b.cy, 90, 60, 255, 0, 3);
        c.text(b.cx - 44, b.cy - 21, 3, 12, 16, 8, 11, 3, 0, 20);
    }
    auto image = image::Image::from_pixels(c.px, std::uint32_t(width), std::uint32_t(height), 1);
    EXPECT_TRUE(image) << image.error();
    auto bytes = jpeg ? image->encode_jpeg(90) : image->encode_png();
    EXPECT_TRUE(bytes) << bytes.error();
    return std::string(bytes->begin(), bytes->end());
}

// The boxes around the balloons' strokes, as page fractions.
inline std::vector<ocr::Bubble> balloon_boxes(int width, int height, const std::vector<DrawnBalloon>& balloons) {
    std::vector<ocr::Bubble> out;
    for (const auto& b : balloons) {
        ocr::Bubble box;
        box.text = b.text;
        box.x = double(b.cx - 50) / width;
        box.y = double(b.cy - 25) / height;
        box.w = 100.0 / width;
        box.h = 50.0 / height;
        box.line_h = 16.0 / height;
        out.push_back(box);
    }
    return out;
}

inline std::string sha_of(const std::string& bytes) { return sha256_hex(bytes); }

struct SeriesFixture {
    TempDir dir;
    fs::path series;
    fs::path packed;
    std::string talk;   // Chapter 1, page 0: two balloons
    std::string quiet;  // Chapter 1, page 1: no text at all
    std::string second;  // Chapter 2, its only page
    std::vector<DrawnBalloon> talk_balloons{{130, 110, "Hello there!"}, {360, 360, "Where is Ann?"}};
    std::vector<DrawnBalloon> second_balloons{{256, 200, "Bye."}};

    SeriesFixture() {
        series = dir.path() / "My Series";
        talk = balloon_page(512, 512, talk_balloons);
        quiet = balloon_page(512, 512, {});
        second = balloon_page(512, 512, second_balloons, true);
        write_file(series / "Chapter 1" / "001.png", talk);
        write_file(series / "Chapter 1" / "002.png", quiet);
        write_file(series / "Chapter 2" / "001.jpg", second);
        packed = dir.path() / "Packed";
        fs::create_directories(packed);
        EXPECT_EQ(run(fmt::format("cd '{}' && zip -q -0 '{}' 001.png", (series / "Chapter 1").string(),
                                  (packed / "Chapter 1.cbz").string())),
                  0);
    }

    std::map<std::string, std::vector<ocr::Bubble>> boxes() const {
        return {{sha_of(talk), balloon_boxes(512, 512, talk_balloons)},
                {sha_of(second), balloon_boxes(512, 512, second_balloons)},
                {sha_of(quiet), {}}};
    }

    // The test host's --test-recognizer file for these pages.
    fs::path recognizer_file() const {
        Json pages = Json::object();
        for (const auto& [sha, list] : boxes()) {
            Json arr = Json::array();
            for (const auto& b : list) {
                Json j = b;
                j["line_h"] = b.line_h;
                j["caps"] = b.caps;
                arr.push_back(j);
            }
            pages[sha] = arr;
        }
        fs::path file = dir.path() / "recognizer.json";
        write_file(file, Json{{"pages", pages}}.dump());
        return file;
    }

    // An in-process recogniser over the same boxes, counting its calls.
    ocr::Recognizer recognizer(std::atomic<int>& calls) const {
        return [map = boxes(), &calls](const ocr::PageInput& page) -> Result<std::vector<ocr::Bubble>> {
            ++calls;
            auto it = map.find(sha256_hex(std::string_view(reinterpret_cast<const char*>(page.bytes.data()),
                                                           page.bytes.size())));
            if (it == map.end()) return fail("unknown page");
            return it->second;
        };
    }
};

}  // namespace kavrel::test
