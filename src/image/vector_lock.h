#pragma once
// vips' vectorised operations (the resamplers among them) compile small orc programs when they are
// built and free them when their last image goes. liborc 0.4.33 allocates and frees that code
// memory without a lock of its own, and our pools build and release images on many threads at
// once, which crashed long duplicate scans. Building such an operation and dropping an image both
// happen under this one lock; the pixel work itself runs outside it.
#include <mutex>

typedef struct _VipsImage VipsImage;

namespace kavrel::image {

std::mutex& vips_vector_mutex();

// Drops one reference to `image` (null is allowed) under the lock.
void release_vips_image(VipsImage* image);

}  // namespace kavrel::image
