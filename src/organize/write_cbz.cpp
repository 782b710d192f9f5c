/*
 * Writes a volume's pages into one ZIP archive, under the names for_each gives them.
 * write_cbz_unflushed returns the file still open, and write_cbz closes it and returns its path.
 */
#include "archive/zip_writer.h"
#include "organize/organize.h"
#include "organize/output_file.h"

namespace kavrel::organize {

Result<OutputFile> write_cbz_unflushed(const std::filesystem::path& dest, const VolumePages& pages,
                                       const PercentFn& percent) {
    auto file = TRY(OutputFile::create(dest));
    archive::ZipWriter zip(file.fd());
    const std::size_t m = pages.size();
    // The division by m is reached only from the step callback, which does not run for a volume
    // without pages.
    TRY(pages.for_each([&](const std::string& name, std::span<const std::uint8_t> bytes) { return zip.add(name, bytes); },
                       [&](std::size_t p) { percent(30 + 65 * (p + 1) / m); }));
    // Flushing is left to whoever holds the returned file.
    TRY(zip.finish(archive::ZipWriter::Flush::ByCaller));
    percent(99);
    return file;
}

Result<std::string> write_cbz(const std::filesystem::path& dest, const VolumePages& pages, const PercentFn& percent) {
    auto file = TRY(write_cbz_unflushed(dest, pages, percent));
    TRY(file.close());
    return path_text(dest);
}

}  // namespace kavrel::organize
