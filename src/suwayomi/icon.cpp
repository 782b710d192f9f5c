/*
 * Turns a server's icon into a PNG data URI fitted to a 64 by 64 box, so it can be shown without
 * another request. The first step that fails ends the call with its error.
 */
#include "http/client.h"
#include "image/image.h"
#include "lib/digest.h"
#include "lib/text.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

namespace {
constexpr image::Box ICON_BOX{64, 64};
}

Result<std::string> icon_data(const Conn& conn, const std::string& path) {
    // Blank paths stop here, before a client is made.
    if (trim_unicode_ws(path).empty()) return fail("No icon");
    auto c = client();
    Fetched icon = TRY(get_bytes(c, conn, path));
    // The format comes from the bytes alone: servers label icons loosely.
    auto fitted = TRY(image::Image::decode_fitted(icon.bytes, ICON_BOX));
    auto png = TRY(fitted.encode_png());
    return "data:image/png;base64," +
           base64_encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

}  // namespace kavrel::suwayomi
