/*
 * Pins how model files are read, from the raw header up to typed tensor views, and how the config
 * text is parsed. Tests build a file with ModelWriter or byte by byte and pass it through parse or
 * from disk; error_of turns the outcome into one string for table checks. Damage to the tables
 * must surface while loading, whereas a shape that doesn't fit its data surfaces only when a view
 * is asked for.
 */
#include "drovask/model.h"

#include <gtest/gtest.h>

#include "drovask/config.h"
#include "model_writer.h"
#include "test_util.h"

namespace drovask {
namespace {

using model::Mapping;
using model::Model;
using trace::DType;
using trace::TraceError;
using namespace drovask::testing;

std::expected<Model, TraceError> parse(const std::vector<std::uint8_t>& bytes) {
    return Model::from_mmap(Mapping::from_bytes(bytes));
}

std::string error_of(const std::vector<std::uint8_t>& bytes) {
    auto m = parse(bytes);
    return m ? std::string("loaded") : m.error().message();
}

std::vector<std::uint8_t> header(std::uint64_t version, std::uint64_t count) {
    std::vector<std::uint8_t> b;
    put_u64(b, version);
    put_u64(b, count);
    return b;
}

constexpr const char* kTruncated = "trace ended mid-record (truncated)";

TEST(ModelFile, HeaderErrors) {
    // Read as a little-endian number these eight bytes are 0x1404034b50. The file ends right
    // there, so the version must be judged before the item count is read.
    std::vector<std::uint8_t> zip = {'P', 'K', 3, 4, 0x14, 0, 0, 0};
    std::vector<std::uint8_t> seven(7, 0);
    seven[0] = 1;
    std::vector<std::uint8_t> eight;
    put_u64(eight, 1);
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {{}, kTruncated},
        {seven, kTruncated},
        {eight, kTruncated},
        {header(2, 0), "unsupported model version 0x2"},
        {zip,
         "unsupported model version 0x1404034b50 (this looks like a zip/.npz file — marian models must be "
         "converted with `marian-conv` first)"},
        {header(1, 0), kTruncated}, // no padding length
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.message);
}

TEST(ModelFile, EmptyModelLoads) {
    auto b = header(1, 0);
    put_u64(b, 0);
    ASSERT_EQ(b.size(), 24u);
    auto m = parse(b);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(m->items().empty());
}

TEST(ModelFile, NamesShapesPaddingAndTrailingBytes) {
    ModelWriter w;
    // The name field may end in a NUL, which name() drops; "abc" below has none. The data holds
    // 0x3F800000 and 0x40000000, the floats 1 and 2.
    w.raw(std::string("Wemb\0", 5), kFloat32, {1, 2}, {0, 0, 128, 63, 0, 0, 0, 64});
    w.raw("abc", kInt8, {3}, {1, 2, 3});
    w.raw("bad\xff" "name", kInt8, {}, {7});
    // Headers (112 bytes), names (16), shapes (12), the padding length (8) and 13 bytes of padding
    // put the floats at offset 161, so they must be readable from an offset that isn't a multiple
    // of 4.
    auto bytes = w.bytes(13);
    bytes.push_back(0xEE); // ignored
    auto m = parse(bytes);
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(m->items().size(), 3u);
    EXPECT_EQ(m->items()[0].name(), "Wemb");
    EXPECT_EQ(m->items()[0].shape(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(*m->items()[0].to_f32(), (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(m->items()[1].name(), "abc");
    EXPECT_EQ(m->items()[1].dtype(), DType::Int8);
    // The byte 0xFF isn't valid UTF-8 and comes back as U+FFFD, three bytes long. An empty shape,
    // below, counts as one element.
    EXPECT_EQ(m->items()[2].name(), "bad\xEF\xBF\xBDname");
    EXPECT_EQ(*m->items()[2].element_count(), 1u);
}

TEST(ModelFile, UnknownTypeCodes) {
    for (const auto& [code, text] : {std::pair{0x0403ull, "0x403"}, std::pair{0x4104ull, "0x4104"}}) {
        ModelWriter w;
        w.raw("x", code, {1}, {0});
        EXPECT_EQ(error_of(w.bytes()), std::string("unknown marian type value ") + text);
    }
}

TEST(ModelFile, MalformedTablesAreTruncated) {
    // Each case damages one field of a valid one-item file.
    const auto valid = [] {
        ModelWriter w;
        w.raw("name", kFloat32, {2}, std::vector<std::uint8_t>(8, 0));
        return w.bytes(4);
    };
    const auto with_u64 = [&](std::size_t at, std::uint64_t v) {
        auto b = valid();
        for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    };
    // Offset 56, after the 16-byte file header, one 32-byte item header, the 4-byte name and a
    // single 4-byte dimension. The four padding bytes start at 64 and the 8 data bytes run from 68
    // to 76, the end of the file.
    const std::size_t padding_at = 16 + 32 + 4 + 4;
    // The overflow cases defeat sums done in 64 bits. UINT64_MAX / 32 + 1 is 2^59, and 32 times
    // that wraps to 0; UINT64_MAX / 4 + 2 is 2^62 + 1, and 4 times that wraps to 4, exactly the
    // true size of the shape table.
    const std::vector<std::vector<std::uint8_t>> cases = {
        with_u64(8, 2),                         // more headers than bytes
        with_u64(8, UINT64_MAX),                // header table size overflows
        with_u64(8, UINT64_MAX / 32 + 1),       // 32·n wraps around
        with_u64(16, 1000),                     // name runs past the end
        with_u64(16, UINT64_MAX),               // name end overflows
        with_u64(32, UINT64_MAX / 4 + 2),       // shape table overflows
        with_u64(40, 9),                        // data runs past the end
        with_u64(40, UINT64_MAX),               // data end overflows
        with_u64(padding_at, UINT64_MAX - 4),   // padding end overflows
        with_u64(padding_at, 100),              // padding runs past the end
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(error_of(cases[i]), kTruncated) << "case " << i;
    EXPECT_EQ(error_of(valid()), "loaded");
    auto cut = valid();
    for (std::size_t len = 0; len < cut.size(); ++len)
        EXPECT_FALSE(parse(std::vector<std::uint8_t>(cut.begin(), cut.begin() + static_cast<long>(len))))
            << "length " << len;
}

TEST(ModelFile, TypedViews) {
    ModelWriter w;
    // Shape 2 × 3 covers six bytes; the four after them stay out of the view. 0xFF reads as -1.
    w.raw("g", kIntgemm8, {2, 3}, {1, 2, 3, 4, 5, 0xFF, 9, 9, 9, 9});
    w.raw("f", kFloat32, {}, {0, 0, 0x80, 0x3f});
    // This item loads, because its data is as long as its header says. The view fails, as three
    // floats need 12 bytes and there are 8.
    w.raw("short", kFloat32, {3}, std::vector<std::uint8_t>(8, 0));
    w.raw("neg", kInt8, {-1, 4}, std::vector<std::uint8_t>(8, 0));
    // The product of the dimensions is about 2^93, beyond 64 bits.
    w.raw("huge", kInt8, {0x7fffffff, 0x7fffffff, 0x7fffffff}, std::vector<std::uint8_t>(8, 0));
    w.raw("i8short", kInt8, {16}, std::vector<std::uint8_t>(8, 0));
    auto m = parse(w.bytes());
    ASSERT_TRUE(m);
    const auto& items = m->items();
    auto view = items[0].int8_transposed();
    ASSERT_TRUE(view);
    EXPECT_EQ(std::vector<std::int8_t>(view->begin(), view->end()), (std::vector<std::int8_t>{1, 2, 3, 4, 5, -1}));
    EXPECT_EQ(items[0].to_f32().error().message(), "requested float32 view of a intgemm8 tensor");
    EXPECT_EQ(items[1].int8_transposed().error().message(), "requested int8 view of a float32 tensor");
    EXPECT_EQ(*items[1].to_f32(), std::vector<float>{1.0f});
    EXPECT_EQ(items[2].to_f32().error().message(), kTruncated);
    EXPECT_EQ(items[3].int8_transposed().error().kind, TraceError::Kind::BadShape);
    EXPECT_EQ(items[4].int8_transposed().error().kind, TraceError::Kind::BadShape);
    EXPECT_EQ(items[5].int8_transposed().error().message(), kTruncated);
}

TEST(ModelFile, ItemsShareTheMappingUntilReleased) {
    TempDir dir;
    ModelWriter w;
    w.raw("a", kInt8, {2}, {1, 2});
    w.raw("b", kInt8, {2}, {3, 4});
    const auto path = dir.path() / "model.bin";
    w.write(path);
    auto m = Model::load_mmapped(path);
    ASSERT_TRUE(m) << m.error().message();
    std::filesystem::remove(path); // the mapping outlives the file's name
    auto& items = m->items();
    EXPECT_TRUE(items[0].is_mapped());
    items[0].release_data();
    EXPECT_FALSE(items[0].is_mapped());
    EXPECT_TRUE(items[0].data().empty());
    EXPECT_EQ(items[1].data()[1], 4);
    EXPECT_EQ(Model::load_mmapped(dir.path() / "missing").error().message(),
              "i/o error reading trace: No such file or directory");
}

TEST(ModelConfig, ParsesKeysByPrefix) {
    // The lines cover a missing space and a carriage return, a space before the colon and a plus
    // sign, and a bad value that doesn't stop a later good one. Keys that are not given keep their
    // defaults.
    const auto c = weights::Config::parse("dim-emb:512\r\nenc-depth : +6\ndec-depth: two\ndec-depth: 2");
    EXPECT_EQ(c.dim_emb, 512u);
    EXPECT_EQ(c.enc_depth, 6u);
    EXPECT_EQ(c.dec_depth, 2u);
    EXPECT_EQ(c.transformer_heads, 8u);
    EXPECT_EQ(c.transformer_dim_ffn, 1536u);
    EXPECT_EQ(c.dim_vocabs, 0u);

    // 384 is the default, so it marks a line that was ignored. 2^64 doesn't fit and is ignored,
    // while 2^64 - 1 is the largest value accepted.
    const struct {
        const char* text;
        std::uint64_t dim;
    } cases[] = {
        {"dim-embx: 512", 384},
        {"dim-emb: -5", 384},
        {"dim-emb: +", 384},
        {"dim-emb:", 384},
        {"dim-emb: 18446744073709551616", 384},
        {"dim-emb: 18446744073709551615", UINT64_MAX},
        {"dim-emb 512", 384},
        {"dim-emb: [1, 2]", 384},
        {"\u3000 dim-emb:\t256 \u00a0", 256},
        {"dim-emb:\n  - 1\n  - 2", 384},
        {"dim-emb: 1 2\ndim-emb: 64", 64},
    };
    for (const auto& k : cases) EXPECT_EQ(weights::Config::parse(k.text).dim_emb, k.dim) << k.text;
}

} // namespace
} // namespace drovask
