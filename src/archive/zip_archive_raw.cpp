// Raw access for copying entries between archives without recompressing them.
#include <zip.h>

#include <ctime>
#include <memory>

#include "archive/zip_archive.h"

namespace kavrel::archive {

namespace {

// libzip hands the DOS date back as local time; turning it back gives the stored fields.
void to_dos(std::time_t t, std::uint16_t& dos_time, std::uint16_t& dos_date) {
    std::tm tm{};
    // The DOS year field has 7 bits counted from 1980, so tm_year fits from 80 to 207 (1980 to
    // 2107). Other dates become midnight on 1 January 1980: 0x21 is month 1 << 5 | day 1.
    if (!localtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) {
        dos_time = 0;
        dos_date = 0x21;
        return;
    }
    // 13:45:30 gives 0x6DAF. Seconds are kept in steps of two, so 13:45:31 gives the same.
    dos_time = std::uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    dos_date = std::uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

Result<ZipArchive::RawInfo> ZipArchive::raw_info(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za_, index, 0, &st) != 0) return fail(zip_strerror(za_));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return fail("Encrypted entries cannot be copied");
    RawInfo info{};
    info.method = std::uint16_t(st.comp_method);
    info.crc = st.crc;
    info.comp_size = st.comp_size;
    info.size = st.size;
    to_dos(st.mtime, info.dos_time, info.dos_date);
    zip_uint8_t os = 0;
    zip_uint32_t attrs = 0;
    if (zip_file_get_external_attributes(za_, index, 0, &os, &attrs) != 0) return fail(zip_strerror(za_));
    info.made_by_os = os;
    info.external_attrs = attrs;
    return info;
}

Status ZipArchive::read_raw(std::uint64_t index,
                            const std::function<Status(std::span<const std::uint8_t>)>& piece) const {
    // Opened without decompression, so the bytes are not checked against the CRC-32, which covers
    // the uncompressed data.
    zip_file_t* raw = zip_fopen_index(za_, index, ZIP_FL_COMPRESSED);
    if (!raw) return fail(zip_strerror(za_));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(raw, zip_fclose);
    std::vector<std::uint8_t> buf(1u << 20);  // large pieces: one read and one write per MiB
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
        if (n < 0) return fail(zip_file_strerror(f.get()));
        if (n == 0) return {};
        // The span points into buf, which the next round overwrites, so piece must use or copy the
        // bytes before it returns. Its failure ends the loop and is passed on; f closes the entry.
        TRY(piece(std::span<const std::uint8_t>(buf.data(), std::size_t(n))));
    }
}

}  // namespace kavrel::archive
