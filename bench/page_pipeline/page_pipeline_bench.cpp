// One reader page through translate_page with `force` on the model path (a local chat server
// that answers at once): milliseconds per page on one thread and per image stage, against
// `vips copy` of the same page (decoding only), and pages per second on 8 threads.
#include <atomic>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "history/history.h"
#include "image/image.h"
#include "lib/json.h"
#include "ocr/ocr.h"
#include "reader/page_loc.h"
#include "library/listing_cache.h"
#include "support/measure.h"
#include "support/run_quiet.h"
#include "translate/bubble_shape.h"
#include "translate/lettering.h"
#include "translate/page.h"

namespace fs = std::filesystem;
using namespace kavrel;
using bench::best_of;
using bench::report;

namespace {

// The sizes depend on each other. Balloons stand in 3 columns and 5 rows, and the last centre
// (1250, 1980) with its radii and margin reaches x 1445 and y 2105, inside 1500 x 2200. draw_page
// writes pixels without a bounds check, so more balloons need a larger page. PAGES is twice
// THREADS, which gives each thread two pages.
constexpr int W = 1500, H = 2200, BALLOONS = 15, PAGES = 16, THREADS = 8;

struct Drawn {
    std::string jpeg;
    std::vector<ocr::Bubble> boxes;
};

// Mid-grey art with 15 white outlined balloons, three lines of letter strokes in each.
Drawn draw_page(int seed) {
    std::vector<std::uint8_t> grey(std::size_t(W) * H);
    // The shading stays between 60 and 180, apart from the white of the balloons and the
    // near-black of the strokes. The seed only shifts the wave sideways.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            grey[std::size_t(y) * W + x] = std::uint8_t(120 + 60 * std::sin((x + seed * 13) * 0.01) * std::cos(y * 0.013));
    Drawn out;
    const double rx = 190, ry = 120;
    for (int i = 0; i < BALLOONS; ++i) {
        // Balloon 4, for example, falls in column 1, row 1, with its centre at (750, 660).
        const double cx = 250 + (i % 3) * 500, cy = 220 + (i / 3) * 440;
        for (int y = int(cy - ry - 5); y <= int(cy + ry + 5); ++y)
            for (int x = int(cx - rx - 5); x <= int(cx + rx + 5); ++x) {
                // Distance from the centre in units of the radii, taken at the pixel's middle: 1
                // lies on the ellipse. Multiplying by ry turns it into pixels along the vertical
                // axis, so the black outline is 4 pixels thick at top and bottom and about 6 at
                // the sides, where the radius is longer.
                const double d = std::hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry);
                const double edge = (d - 1.0) * ry;
                if (edge < -4) grey[std::size_t(y) * W + x] = 255;
                else if (edge <= 0) grey[std::size_t(y) * W + x] = 0;
            }
        // Top left of the lettering: 12 strokes, 5 wide and 19 apart, span 214 pixels, and three
        // 20-pixel lines at a pitch of 28 span 76.
        const int x0 = int(cx - 110), y0 = int(cy - 40);
        for (int line = 0; line < 3; ++line)
            for (int y = y0 + line * 28; y < y0 + line * 28 + 20; ++y)
                for (int k = 0; k < 12; ++k)
                    for (int b = 0; b < 5; ++b) grey[std::size_t(y) * W + x0 + k * 19 + b] = 15;
        ocr::Bubble box;
        box.text = fmt::format("Line {} of the page, where it goes on", i + 1);
        // The box starts 8 pixels outside the strokes. Its height of 92 is 76 plus 8 on both
        // sides, and its width of 240 leaves 18 on the right. line_h is the pitch of the lines,
        // not the height of the strokes.
        box.x = double(x0 - 8) / W;
        box.y = double(y0 - 8) / H;
        box.w = 240.0 / W;
        box.h = 92.0 / H;
        box.line_h = 28.0 / H;
        out.boxes.push_back(box);
    }
    std::vector<std::uint8_t> rgb;
    rgb.reserve(grey.size() * 3);
    for (auto v : grey) rgb.insert(rgb.end(), {v, v, v});
    auto image = image::Image::from_pixels(rgb, W, H, 3).value();
    auto bytes = image.encode_jpeg(90).value();
    out.jpeg.assign(bytes.begin(), bytes.end());
    return out;
}

// One numbered line per balloon, counted from 1. translate_one rejects a page whose bubble count
// differs from BALLOONS.
std::string numbered_answer() {
    std::string s;
    for (int i = 1; i <= BALLOONS; ++i) s += fmt::format("{}. Una l\u00ednea de la p\u00e1gina {}\n", i, i);
    return s;
}

}  // namespace

int main() {
    image::ensure_vips();
    bench::TempRoot root("kavrel-page-pipeline");
    const int runs = bench::env_int("BENCH_RUNS", 8);

    // The series: one chapter of PAGES pages of the same drawing.
    const Drawn page = draw_page(1);
    const fs::path series = root.path / "Series";
    fs::create_directories(series / "Chapter 1");
    // Zero-padded names keep name order and page order the same.
    for (int p = 0; p < PAGES; ++p) {
        std::ofstream(series / "Chapter 1" / fmt::format("{:03}.jpg", p + 1), std::ios::binary) << page.jpeg;
    }
    const fs::path single = root.path / "page.jpg";
    std::ofstream(single, std::ios::binary) << page.jpeg;
    history::init(root.path / "data");
    // The recogniser ignores its input and hands back a copy of the known boxes, so the timings
    // hold no real text recognition.
    ocr::set_recognizer([boxes = page.boxes](const ocr::PageInput&) -> Result<std::vector<ocr::Bubble>> { return boxes; });

    // The chat server: every page answered at once.
    httplib::Server chat;
    // Built once, outside the timings. The handler captures it by reference, so it must outlive
    // the server thread.
    const std::string answer =
        Json{{"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"content", numbered_answer()}}}}})}}
            .dump();
    chat.Post("/v1/chat/completions",
              [&](const httplib::Request&, httplib::Response& res) { res.set_content(answer, "application/json"); });
    // Bound before the thread starts, because the request below needs the port number.
    const int port = chat.bind_to_any_port("127.0.0.1");
    std::thread server([&] { chat.listen_after_bind(); });

    translate::PageRequest request;
    request.path = series.string();
    request.target = "es";
    request.llm = llm::Engine{fmt::format("http://127.0.0.1:{}", port), "bench"};
    request.force = true;
    // Works on its own copy of the request, so parallel callers only read the shared one. A failed
    // page ends the run instead of counting as a fast one.
    auto translate_one = [&](std::uint64_t page_index) {
        auto r = request;
        r.page_index = page_index;
        auto out = translate::translate_page_impl(r);
        if (!out || out->size() != BALLOONS) {
            std::fprintf(stderr, "translate_page failed: %s\n", out ? "wrong bubble count" : out.error().c_str());
            std::exit(1);
        }
    };
    translate_one(0);  // warms the listing and the recognition cache

    const auto none = [] {};
    const double reference = best_of(runs, none, [&] {
        if (bench::run_quiet({"vips", "copy", single.string(), (root.path / "copy.v").string()}) != 0) {
            std::fprintf(stderr, "vips copy failed\n");
            std::exit(1);
        }
    });
    const double whole = best_of(runs, none, [&] { translate_one(0); });

    // The image stages on their own, as the pipeline runs them.
    auto chapters = library::list_chapters_cached(series);
    // The stages below build on each other: decoding leaves the pixels that lettering and shapes
    // read, and lettering leaves the letterings that assembly reads. Their order matters, and each
    // must run at least once.
    std::optional<translate::PagePixels> pixels;
    const double decode = best_of(runs, none, [&] {
        auto bytes = reader::chapter_page((*chapters)[0], 0).value();
        pixels = translate::page_pixels(image::Image::decode(bytes.bytes).value()).value();
    });
    std::vector<std::optional<translate::Lettering>> letterings;
    const double lettering = best_of(runs, none, [&] {
        // Cleared on each run, so one entry per balloon remains, in the order of page.boxes.
        letterings.clear();
        for (const auto& b : page.boxes) {
            const translate::PageBox box{b.x, b.y, b.w, b.h};
            letterings.push_back(translate::lettering(pixels->rgb, pixels->grey, box,
                                                      translate::dark_background(pixels->grey, box), b.line_h));
        }
    });
    const auto boxes = translate::page_boxes(page.boxes);
    const double shapes = best_of(runs, none, [&] {
        for (const auto& b : page.boxes) {
            const translate::PageBox box{b.x, b.y, b.w, b.h};
            const bool dark = translate::dark_background(pixels->grey, box);
            // The free area is measured only for a balloon without a shape, with the other boxes
            // as neighbours and its own left out.
            if (!translate::bubble_shape(pixels->grey, box, boxes, dark)) {
                std::vector<translate::PageBox> others;
                for (const auto& o : boxes)
                    if (o != box) others.push_back(o);
                translate::free_around(pixels->grey, box, translate::background_tone(pixels->grey, box, dark), others);
            }
        }
    });
    const std::vector<std::string> texts(BALLOONS, "Una l\u00ednea de la p\u00e1gina");
    // The time includes the stroke reference and writing the answer out as JSON.
    const double assembly = best_of(runs, none, [&] {
        auto out = translate::assemble_bubbles(page.boxes, texts, letterings, &pixels->grey, boxes,
                                               translate::stroke_reference(letterings));
        (void)Json(out).dump();
    });

    report("page_pipeline_page", whole * 1000, "ms", reference * 1000, "vips copy");
    report("page_pipeline_decode", decode * 1000, "ms", reference * 1000, "vips copy");
    report("page_pipeline_lettering", lettering * 1000, "ms", reference * 1000, "vips copy");
    report("page_pipeline_shapes_free", shapes * 1000, "ms", reference * 1000, "vips copy");
    report("page_pipeline_assembly", assembly * 1000, "ms", reference * 1000, "vips copy");

    // Pages per second with 8 callers, each on pages of its own.
    const int per_thread = bench::env_int("BENCH_PAGES", 4);
    for (int p = 0; p < PAGES; ++p) translate_one(std::uint64_t(p));  // every page recognised once
    const double parallel = bench::seconds([&] {
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.emplace_back([&, t] {
                // Thread t alternates between pages 2t and 2t + 1: thread 3 takes 6, 7, 6, 7, and
                // thread 7 ends at page 15, the last one. No two threads share a page.
                for (int k = 0; k < per_thread; ++k) translate_one(std::uint64_t((t * 2 + k % 2) % PAGES));
            });
        for (auto& w : workers) w.join();
    });
    const double pages_per_second = THREADS * per_thread / parallel;
    // The reference is the single-thread rate, so the ratio is the speed-up: at 0.05 s per page
    // that rate is 20 pages/s, and 100 pages/s would print 5 x.
    report("page_pipeline_8_threads", pages_per_second, "pages/s", 1.0 / whole, "one thread");

    // Stopping comes first, since the server thread returns from listening only then and join
    // would otherwise wait forever.
    chat.stop();
    server.join();
    return 0;
}
