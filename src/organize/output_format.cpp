/*
 * Maps format text to a kind and back; the folder name is built from the same text as the
 * extension, so the two agree.
 */
#include <fmt/format.h>

#include "lib/text.h"
#include "organize/organize.h"

namespace kavrel::organize {

Result<OutputFormat> OutputFormat::parse(std::string_view text) {
    std::string t = ascii_lower(trim_unicode_ws(text));
    std::string_view bare = t;
    // Only one dot is dropped: " .CBZ" becomes "cbz", while "..cbz" is refused, quoted with its
    // dots.
    if (bare.starts_with('.')) bare.remove_prefix(1);
    if (bare == "cbz") return OutputFormat{Cbz};
    if (bare == "cbr") return OutputFormat{Cbr};
    if (bare == "epub") return OutputFormat{Epub};
    if (bare == "pdf") return OutputFormat{Pdf};
    return fail(fmt::format("Unsupported output format: {}", t));
}

std::string_view OutputFormat::text() const {
    switch (kind) {
        case Cbz: return "cbz";
        case Cbr: return "cbr";
        case Epub: return "epub";
        case Pdf: return "pdf";
    }
    return "cbz";
}

std::string OutputFormat::output_dir_name() const { return fmt::format("volumes {}", text()); }

}  // namespace kavrel::organize
