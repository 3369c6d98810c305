#include "app/Thumbnail.h"

#include <QWriteLocker>

namespace lumora {

namespace {

bool holdsPixels(const Image* image) {
    return image != nullptr && image->allocated != 0 && image->width > 0 && image->height > 0;
}

}  // namespace

Thumbnail::Thumbnail() : lock(new QReadWriteLock) {}

Thumbnail::~Thumbnail() {
    delete lock;
}

void Thumbnail::update(const FileStamp& stamp, const Image* source, Bool markDirty) {
    QWriteLocker guard(lock);
    sourceStamp = stamp;
    refresh(source, markDirty);
}

void Thumbnail::fitSize(int64_t sourceWidth, int64_t sourceHeight, int64_t& width,
                        int64_t& height) {
    const float aspect = float(sourceHeight) / float(sourceWidth);
    if (kMaxHeight > kMaxWidth * aspect) {
        width = kMaxWidth;
        height = int64_t(kMaxWidth * aspect);
    } else {
        width = int64_t(kMaxHeight / aspect);
        height = kMaxHeight;
    }
    // A very thin source would otherwise give a thumbnail without pixels.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
}

void Thumbnail::refresh(const Image* source, Bool markDirty) {
    const bool sourceHasPixels = holdsPixels(source);
    dirty = (markDirty != 0 && !sourceHasPixels) ? 1 : 0;
    if (sourceHasPixels && (image.allocated == 0 || sourceStamp != thumbStamp)) {
        int64_t width = 0;
        int64_t height = 0;
        fitSize(source->width, source->height, width, height);
        source->downscaleTo(image, width, height);
        thumbStamp = sourceStamp;
    } else if (!sourceHasPixels && image.allocated != 0) {
        image.release();
        thumbStamp = FileStamp();
    }
}

}  // namespace lumora
