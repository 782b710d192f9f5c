/*
 * Keeps the reference count behind Image handles: copies add a reference, moves hand it over, and
 * every drop goes through release_vips_image.
 */
#include "image/image.h"

#include <vips/vips.h>

#include <algorithm>

#include "image/vector_lock.h"
#include "image/vips_error.h"

namespace kavrel::image {

// Adds no reference, so a caller that only borrows the pointer must take one first.
Image Image::adopt(VipsImage* image) {
    Image out;
    out.image_ = image;
    return out;
}

Image::Image(const Image& other) : image_(other.image_) {
    if (image_) g_object_ref(image_);
}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        if (other.image_) g_object_ref(other.image_);
        release_vips_image(image_);
        image_ = other.image_;
    }
    return *this;
}

Image::Image(Image&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }

Image& Image::operator=(Image&& other) noexcept {
    // Without this test a self-move would release the image and leave the handle empty.
    if (this != &other) {
        release_vips_image(image_);
        image_ = other.image_;
        other.image_ = nullptr;
    }
    return *this;
}

Image::~Image() {
    // Takes vips_vector_mutex, which is not recursive: a thread already holding it must not let a
    // non-empty handle go.
    release_vips_image(image_);
}

std::uint32_t Image::width() const { return image_ ? std::uint32_t(vips_image_get_width(image_)) : 0; }
std::uint32_t Image::height() const { return image_ ? std::uint32_t(vips_image_get_height(image_)) : 0; }
int Image::bands() const { return image_ ? vips_image_get_bands(image_) : 0; }

Result<Image> Image::with_threads(int threads) const {
    if (!image_) return fail("no image");
    // Metadata is set on a copy of its own: the image itself may be shared.
    VipsImage* out = nullptr;
    if (vips_copy(image_, &out, nullptr) != 0) return vips_failure("cannot copy the image");
    // Zero or a negative count becomes 1, not vips' own count.
    vips_image_set_int(out, VIPS_META_CONCURRENCY, std::max(1, threads));
    return adopt(out);
}

}  // namespace kavrel::image
