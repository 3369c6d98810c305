#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <cstdint>

#include "app/FileStamp.h"
#include "app/TaskTypes.h"
#include "engine/image/Image.h"

namespace lumora {

// A small downscaled copy of the task's input image, tied to the stamp of
// the file it came from, so that it is rebuilt only when that file changes
// or the thumbnail is missing. Updated on the user-interface thread; readers
// on other threads take the read lock around image and stamps.
class Thumbnail : public QObject {
    Q_OBJECT
public:
    // The box every thumbnail fits, keeping the source's aspect ratio.
    static constexpr int kMaxWidth = 190;
    static constexpr int kMaxHeight = 140;

    Thumbnail();
    ~Thumbnail() override;

    void update(const FileStamp& stamp, const Image* source, Bool markDirty);

    // Thumbnail size for a source of that size (both above 0).
    static void fitSize(int64_t sourceWidth, int64_t sourceHeight, int64_t& width, int64_t& height);

    Image image;
    FileStamp sourceStamp;
    FileStamp thumbStamp;  // stamp image was made for
    QReadWriteLock* lock;  // owned; guards the fields above
    uint8_t dirty = 0;

signals:
    // Declared for the views; nothing emits it.
    void becameDirty();

private:
    void refresh(const Image* source, Bool markDirty);
};

}  // namespace lumora
