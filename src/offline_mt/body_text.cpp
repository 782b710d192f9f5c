/*
 * Decodes HTTP bodies to UTF-8 through ICU. decode_body takes the encoding from a byte-order mark
 * or, failing that, from the label that charset_of finds and converter_name maps. open_converter
 * then opens it and decode_with runs the bytes through. An absent or unknown name falls back to
 * UTF-8.
 */
#include "offline_mt/body_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>

namespace kavrel::offline_mt {

namespace {

// ASCII letters only, whatever the locale, so the result can be compared with the fixed labels
// below.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Labels whose browser meaning differs from ICU's reading of the same name.
std::string converter_name(const std::string& label) {
    // Browsers read these labels as windows-1252, where byte 0x80 is the euro sign; in true
    // Latin-1 it is a control character.
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii" ||
        label == "l1" || label == "iso8859-1" || label == "cp1252")
        return "windows-1252";
    if (label == "unicode-1-1-utf-8" || label == "utf8") return "utf-8";
    // Applies to unmarked bodies only, since decode_body handles a byte-order mark before it looks
    // at the label.
    if (label == "utf-16") return "utf-16le";
    return label;
}

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open_converter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    return c;
}

std::string decode_with(UConverter* conv, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    // Undecodable input becomes U+FFFD.
    static const UChar replacement[] = {0xFFFD};
    ucnv_setSubstString(conv, replacement, 1, &status);
    // ICU calls do nothing when handed a failed status, so it is reset before each one.
    status = U_ZERO_ERROR;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    status = U_ZERO_ERROR;
    icu::UnicodeString text;
    std::u16string buffer(bytes.size() * 2 + 16, u'\0');
    const char* src = bytes.data();
    const char* src_end = bytes.data() + bytes.size();
    // On overflow, src and the converter keep their place, so the next round continues with an
    // emptied buffer.
    do {
        status = U_ZERO_ERROR;
        UChar* target = buffer.data();
        // Flushing is on because the whole body is here: a sequence cut off at the end is
        // replaced, not held back for more input.
        ucnv_toUnicode(conv, &target, buffer.data() + buffer.size(), &src, src_end, nullptr, true, &status);
        text.append(buffer.data(), int32_t(target - buffer.data()));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Returns the first parameter named charset, in any letter case: text/html; Charset="UTF-8" gives
// utf-8.
std::string charset_of(std::string_view content_type) {
    std::size_t semi = content_type.find(';');
    while (semi != std::string_view::npos) {
        std::string_view rest = content_type.substr(semi + 1);
        std::size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
            std::string name;
            for (char c : trim(param.substr(0, eq))) name.push_back(lower(c));
            if (name == "charset") {
                std::string_view value = trim(param.substr(eq + 1));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
                std::string out;
                for (char c : trim(value)) out.push_back(lower(c));
                return out;
            }
        }
        // next counts from the character after semi. In "a;b;c", semi is 1 and next is 1, so the
        // search goes on from 3.
        semi = next == std::string_view::npos ? next : semi + 1 + next;
    }
    return {};
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
    std::string name;
    // The mark outranks the header, and is removed so that it does not show up as U+FEFF in the
    // text.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        name = "utf-8";
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFE\xFF")) {
        name = "utf-16be";
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFF\xFE")) {
        name = "utf-16le";
        bytes.remove_prefix(2);
    } else {
        name = converter_name(charset_of(content_type));
    }
    Converter conv = name.empty() ? nullptr : open_converter(name);
    if (!conv) conv = open_converter("utf-8");
    // With no converter at all, the bytes are returned undecoded.
    if (!conv) return std::string(bytes);
    return decode_with(conv.get(), bytes);
}

}  // namespace kavrel::offline_mt
