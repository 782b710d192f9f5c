/*
 * Writes a volume as an EPUB 3 book, a ZIP archive with one image and one XHTML document per page.
 * During the walk over the pages write_epub adds both at once and collects the manifest, spine and
 * contents as text; these go into the navigation and package documents after the last page, when
 * the lists are complete. epub_entry_names gives the entry names without writing anything, and
 * must be kept in step with the order of the add calls.
 */
#include <ctime>

#include <fmt/format.h>

#include "archive/zip_writer.h"
#include "library/names.h"
#include "organize/organize.h"
#include "organize/output_file.h"

namespace kavrel::organize {

namespace {

using archive::ZipMethod;

// The span points into the string's own storage, so the string must live until the call that uses
// it returns.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view CONTAINER =
    R"(<?xml version="1.0" encoding="UTF-8"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

// The epub prefix is declared so that the navigation document is valid EPUB 3.
constexpr std::string_view NAV_HEAD =
    R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body><nav epub:type="toc" id="toc"><ol>)";
constexpr std::string_view NAV_TAIL = "</ol></nav></body></html>";

// Doubled braces are literal braces to fmt. The image path is relative to OEBPS while this
// document lies in OEBPS/pages, hence the "../".
std::string page_document(std::size_t v, std::string_view image_path) {
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page {0}</title><style>body{{margin:0;background:#000;text-align:center}}img{{max-width:100%;height:auto}}</style></head><body><img src="../{1}" alt="Page {0}"/></body></html>)",
        v, image_path);
}

// EPUB 3 requires the last-modified time in the package metadata.
std::string modified_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The "Z" in the format stands for UTC, so the local time would be wrong here.
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The title is escaped here, but manifest and spine are inserted as they are and must already be
// well-formed XML.
std::string package_document(std::string_view title, std::string_view manifest, std::string_view spine) {
    return fmt::format(
        R"(<?xml version="1.0" encoding="UTF-8"?><package version="3.0" unique-identifier="bookid" xmlns="http://www.idpf.org/2007/opf"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="bookid">urn:uuid:{}</dc:identifier><dc:title>{}</dc:title><dc:language>en</dc:language><meta property="dcterms:modified">{}</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>{}</manifest><spine>{}</spine></package>)",
        library::slugify(title), library::escape_xml(title), modified_now(), manifest, spine);
}

// Only the extension is taken from the page name: page 3 named "002_0003_b.PNG" becomes
// "images/page_0003.png", and a name without an extension gets "jpg". The number keeps paths
// distinct when pages share a name.
std::string image_path_of(std::size_t v, const std::string& page_name) {
    std::string ext = library::ext_lower(page_name);
    if (ext.empty()) ext = "jpg";
    return fmt::format("images/page_{:04}.{}", v, ext);
}

std::string page_path_of(std::size_t v) { return fmt::format("pages/page_{:04}.xhtml", v); }

}  // namespace

// The list has seven fixed names and two per page, so two pages give 11.
std::vector<std::string> epub_entry_names(std::span<const std::string> page_names) {
    std::vector<std::string> out{"mimetype", "META-INF/", "META-INF/container.xml", "OEBPS/images/", "OEBPS/pages/"};
    for (std::size_t v = 1; v <= page_names.size(); ++v) {
        out.push_back("OEBPS/" + image_path_of(v, page_names[v - 1]));
        out.push_back("OEBPS/" + page_path_of(v));
    }
    out.insert(out.end(), {"OEBPS/nav.xhtml", "OEBPS/content.opf"});
    return out;
}

Result<std::string> write_epub(const std::filesystem::path& dest, std::string_view title, const VolumePages& pages,
                               const PercentFn& percent) {
    auto file = TRY(OutputFile::create(dest));
    archive::ZipWriter zip(file.fd());
    // The EPUB container format requires this entry to come first and uncompressed, so nothing may
    // be added before it and Deflate is not requested.
    TRY(zip.add("mimetype", bytes_of("application/epub+zip")));
    TRY(zip.add_directory("META-INF/"));
    TRY(zip.add("META-INF/container.xml", bytes_of(CONTAINER), ZipMethod::Deflate));
    TRY(zip.add_directory("OEBPS/images/"));
    TRY(zip.add_directory("OEBPS/pages/"));

    std::string manifest, spine, nav(NAV_HEAD);
    std::size_t v = 0;
    const std::size_t m = pages.size();
    TRY(pages.for_each(
        [&](const std::string& name, std::span<const std::uint8_t> bytes) -> Status {
            // Counts delivered pages only, so a page that could not be read leaves no gap in the
            // numbering. The progress callback below counts all pages instead.
            ++v;
            std::string image_path = image_path_of(v, name);
            std::string page_path = page_path_of(v);
            TRY(zip.add("OEBPS/" + image_path, bytes, ZipMethod::Deflate));
            TRY(zip.add("OEBPS/" + page_path, bytes_of(page_document(v, image_path)), ZipMethod::Deflate));
            // Paths here have no "OEBPS/" prefix because links in the package document are
            // relative to its own folder. The id "p1" must match the idref in the spine.
            manifest += fmt::format(R"(<item id="img{0}" href="{1}" media-type="{2}"/><item id="p{0}" href="{3}" media-type="application/xhtml+xml"/>)",
                                    v, image_path, reader::mime_for_name(name), page_path);
            // The order of these references is the reading order of the book.
            spine += fmt::format(R"(<itemref idref="p{}"/>)", v);
            nav += fmt::format(R"(<li><a href="{}">Page {}</a></li>)", page_path, v);
            return {};
        },
        [&](std::size_t p) { percent(30 + 60 * (p + 1) / m); }));
    // Closes the list that NAV_HEAD opened, so it must follow the last page's entry.
    nav += NAV_TAIL;
    TRY(zip.add("OEBPS/nav.xhtml", bytes_of(nav), ZipMethod::Deflate));
    TRY(zip.add("OEBPS/content.opf", bytes_of(package_document(title, manifest, spine)), ZipMethod::Deflate));
    // This writes the ZIP's central directory, so it must come after the last entry and before the
    // file is closed.
    TRY(zip.finish());
    TRY(file.close());
    // Reached only when closing succeeded, since a failed step returns earlier.
    percent(99);
    return path_text(dest);
}

}  // namespace kavrel::organize
