#include "image/image.h"

#include <vips/vips.h>

#include "image/vector_lock.h"

namespace kavrel::image {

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
    if (this != &other) {
        release_vips_image(image_);
        image_ = other.image_;
        other.image_ = nullptr;
    }
    return *this;
}

Image::~Image() {
    release_vips_image(image_);
}

std::uint32_t Image::width() const { return image_ ? std::uint32_t(vips_image_get_width(image_)) : 0; }
std::uint32_t Image::height() const { return image_ ? std::uint32_t(vips_image_get_height(image_)) : 0; }
int Image::bands() const { return image_ ? vips_image_get_bands(image_) : 0; }

}  // namespace kavrel::image
