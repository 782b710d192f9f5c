#pragma once
// The image optimizer: loose images and CBZ/ZIP pages re-encoded to WebP or AVIF into an
// "optimized …" folder beside the untouched originals; its units, target, analysis, preview and
// undo. Every function here may run on any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::optimize {

// ---- one image (reencode.cpp) ----

struct Optimized {
    std::vector<std::uint8_t> bytes;
    std::string ext;
    bool reencoded = false;
};

struct OptimizedOrPassthrough {
    std::vector<std::uint8_t> bytes;
    std::string ext;
    bool reencoded = false;
    bool failed = false;
};

// The image decoded, shrunk to the limits, made grey when asked and encoded; kept only when it
// pays (smaller, or a colour source in grey mode). `ext` is lower-case without the dot.
Result<Optimized> best_optimized_bytes(std::span<const std::uint8_t> bytes, std::string_view ext,
                                       std::string_view format, std::uint32_t max_width, std::uint32_t max_height,
                                       std::uint8_t quality, bool grayscale);
// best_optimized_bytes, with the source passed through (and `failed` set) when it fails.
OptimizedOrPassthrough optimized_or_passthrough(std::span<const std::uint8_t> bytes, std::string_view ext,
                                                std::string_view format, std::uint32_t max_width,
                                                std::uint32_t max_height, std::uint8_t quality, bool grayscale);

// The grey test of a source: fewer than 0.5 % of the pixels of its 256 × 256 thumbnail have a
// channel spread above 28. Undecodable bytes are not grey.
bool is_grey_source(std::span<const std::uint8_t> bytes);
// The rule on 8-bit RGB pixels (three bytes each).
bool is_grey_rgb(std::span<const std::uint8_t> rgb);

// ---- names (names.cpp) ----

// The folder an optimizer run's output goes into: the parent of an organized volumes folder,
// else the path itself.
std::filesystem::path optimize_output_base(const std::filesystem::path& path);
// A unit's key: an archive's path below root with "/" separators; for an image the first folder
// below root, or "." for images directly in it.
std::string optimize_unit_key(const std::filesystem::path& root, const std::filesystem::path& item, bool archive);
// "optimized {kind} ({format}[, grayscale])", kind "cbz" or "images".
std::string optimize_output_dir_name(bool has_archives, std::string_view format, bool grayscale);
// The format trimmed and lower-cased.
std::string normalise_format(std::string_view format);
// The name with the extension of its last component replaced (or added; an empty one removed).
std::string replace_extension(std::string_view name, std::string_view ext);

// For source names ("/" between folders): each one's output name without its extension. Sources
// of one folder that share a stem ("001.jpg", "001.png") would write the same output; the first
// in byte order keeps the stem, each later one gets "{stem}_{ext}" (a number added while taken).
std::vector<std::string> distinct_output_stems(const std::vector<std::string>& names);

// Empty folder that marks an output folder as made by an optimizer run.
inline constexpr const char* OUTPUT_MARKER = ".kavrel-optimizer";

// ---- the run (run.cpp) ----

struct VolumeOptimizeStat {
    std::string name;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    bool skipped = false;
};
KAVREL_JSON_RECORD(VolumeOptimizeStat, name, input_bytes, output_bytes, skipped)

struct OptimizeResult {
    std::string output_dir;
    std::uint64_t files = 0;
    std::uint64_t images = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    bool cancelled = false;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    std::vector<VolumeOptimizeStat> volumes;
};
KAVREL_JSON_RECORD(OptimizeResult, output_dir, files, images, skipped, failed, cancelled, input_bytes, output_bytes,
                   volumes)

struct OptimizeProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string label;
};
KAVREL_JSON_RECORD(OptimizeProgress, done, total, label)

using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& label)>;
using CpuCountFn = std::function<unsigned()>;

struct OptimizeRequest {
    std::filesystem::path path;
    std::string format;
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    std::uint8_t quality = 80;
    bool grayscale = false;
    std::uint64_t threads = 0;
    std::optional<std::vector<std::string>> only;
};

// Worker threads of a run: the processors less one (at least one); a requested count can only lower it.
unsigned optimize_threads(std::uint64_t requested, unsigned cpus);
// Entries of one archive read and encoded together.
std::size_t optimize_batch_size(unsigned threads);

// One run; `cpus` tells the processor count (the machine's unless a test or benchmark says otherwise).
// `page_budget` bounds the working bytes of the pages being encoded at once (0: a quarter of the
// memory available when the run starts); tests set it to show the bound.
Result<OptimizeResult> optimize_images_impl(const ProgressFn& progress, const OptimizeRequest& request,
                                            const CpuCountFn& cpus = {}, std::uint64_t page_budget = 0);

// ---- units and target (units.cpp) ----

struct OptimizeUnit {
    std::string key;
    std::string label;
    std::string kind;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool optimized = false;
};
KAVREL_JSON_RECORD(OptimizeUnit, key, label, kind, files, bytes, optimized)

struct OptimizeTarget {
    std::string dir;
    std::uint64_t volumes = 0;
};
KAVREL_JSON_RECORD(OptimizeTarget, dir, volumes)

Result<std::vector<OptimizeUnit>> optimize_units(const std::filesystem::path& path);
OptimizeTarget optimize_target_blocking(const std::filesystem::path& series);

// ---- analysis, preview, undo (analyze.cpp, preview.cpp, undo.cpp) ----

struct ImageDimensionStat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t files = 0;
};
KAVREL_JSON_RECORD(ImageDimensionStat, width, height, files)

struct ImageAnalysis {
    std::uint64_t files = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t average_bytes = 0;
    std::vector<ImageDimensionStat> dimensions;
};
KAVREL_JSON_RECORD(ImageAnalysis, files, total_bytes, average_bytes, dimensions)

struct PreviewSample {
    std::string name;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    std::string input_data_url;
    std::string output_data_url;
    bool reencoded = false;
};
KAVREL_JSON_RECORD(PreviewSample, name, input_bytes, output_bytes, input_data_url, output_data_url, reencoded)

struct OptimizePreview {
    std::vector<PreviewSample> samples;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
};
KAVREL_JSON_RECORD(OptimizePreview, samples, input_bytes, output_bytes)

Result<ImageAnalysis> analyze_images_impl(const std::filesystem::path& path);
Result<OptimizePreview> preview_optimization_impl(const std::filesystem::path& path, std::string_view format,
                                                  std::uint32_t max_width, std::uint32_t max_height,
                                                  std::uint8_t quality, bool grayscale);
// The media type of an image extension for data URLs.
std::string preview_mime(std::string_view ext);
Status undo_optimize_blocking(const std::filesystem::path& dir);

void register_optimize_commands(CommandTable& table);

}  // namespace kavrel::optimize
