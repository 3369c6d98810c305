#include "app/PXPreview.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstring>

#include "app/LEThread.h"
#include "app/OutputImage.h"
#include "app/PXTask.h"
#include "engine/image/Image.h"
#include "imagefiles/ImageIO.h"
#include "ui/viewer/WidgetHelpers.h"

namespace lumora {

int copyPreviewEventType = 0;

CopyPreviewEvent::CopyPreviewEvent(int32_t requestSerial)
    : QEvent(QEvent::Type(copyPreviewEventType)), serial(requestSerial) {}

namespace {

bool holdsPixels(const Image& image) {
    return image.allocated != 0 && image.headerOnly == 0;
}

bool insideImage(const QRect& r, const Image& image) {
    return holdsPixels(image) && r.left() >= 0 && r.top() >= 0 && r.right() < image.width &&
           r.bottom() < image.height;
}

// Moves or copies rows of samples between two plane buffers; in place the
// rows move towards the buffer's start, so going first row first is safe.
void copyPlaneRows(const uint8_t* src, uint8_t* dst, int64_t rowBytes, int64_t rows,
                   int64_t srcStride, int64_t dstStride) {
    for (int64_t y = 0; y < rows; ++y) {
        std::memmove(dst + y * dstStride, src + y * srcStride, size_t(rowBytes));
    }
}

}  // namespace

QRect widenToBlocks(const QRect& r, int side, int64_t imageWidth, int64_t imageHeight) {
    const int left = (r.left() / side) * side;
    const int top = (r.top() / side) * side;
    const int64_t right = std::min<int64_t>(((r.right() + side) / side) * side - 1, imageWidth - 1);
    const int64_t bottom =
        std::min<int64_t>(((r.bottom() + side) / side) * side - 1, imageHeight - 1);
    return QRect(QPoint(left, top), QPoint(int(right), int(bottom)));
}

PXPreview::PXPreview(QObject* parent) : QObject(parent) {
    registerCustomEventType(copyPreviewEventType);
}

PXPreview::~PXPreview() {
    // A listener must not start a new preview on a manager being destroyed.
    restartPending = 0;
    stopThreadAndFlush(worker, nullptr);
    discardImages();
}

void PXPreview::discardImages() {
    delete componentImage;
    componentImage = nullptr;
    delete result;
    result = nullptr;
    delete workSource;
    workSource = nullptr;
}

void PXPreview::postCompletion() {
    QCoreApplication::postEvent(this, new CopyPreviewEvent(serial));
}

Bool PXPreview::startPreview(PXTask* task, const QRect& rect, int previewType) {
    stopThreadAndFlush(worker, nullptr);
    discardImages();
    serial += 1;
    type = previewType;

    const ImageIO& input = *task->inputImage;
    const OutputImage& output = task->outputImage;
    const bool reuse = type == 0 && output.isReady() && input.sampleType == output.image.sampleType;
    requestedRect = rect;
    areaRect = rect;
    if (holdsPixels(*task->maskImage)) areaRect = rect.intersected(task->maskRect);
    workRect = areaRect;
    const bool empty = areaRect.isEmpty();

    // An area reaching outside the input would be cut out of bounds: the
    // request is refused and completes without a result, hence unsuccessful.
    if (!empty && !insideImage(areaRect, input)) {
        postCompletion();
        emit isRunningChanged();
        return 0;
    }
    if (!empty && type != 0) {
        workRect = widenToBlocks(areaRect, kBlockSide, input.width, input.height);
        componentImage = new Image;
        componentImage->create(workRect.width(), workRect.height(), stUInt8, false, false, false);
    }
    result = new Image;
    sourceHash = input.contentHash;

    if (empty) {
        if (type != 0) componentImage = new Image;
        postCompletion();
    } else if (reuse) {
        if (!output.image.cropTo(rect.left(), rect.top(), rect.width(), rect.height(), *result,
                                 input.sampleType)) {
            delete result;
            result = nullptr;
        }
        postCompletion();
    } else {
        workSource = new Image;
        input.cropTo(workRect.left(), workRect.top(), workRect.width(), workRect.height(),
                     *workSource, input.sampleType);
        worker = new LEThread(LEThread::Filter, task->profile, task->filterSettings);
        worker->priority = QThread::LowPriority;
        connect(worker, &QThread::finished, this, &PXPreview::onFinishFilterPreview);
        Image* extras[3] = {nullptr, nullptr, nullptr};
        if (type >= 1 && type <= 3) extras[type - 1] = componentImage;
        worker->startPreviewFilter(workSource, result, input.sampleType, extras[0], extras[1],
                                   extras[2]);
    }
    emit isRunningChanged();
    return 1;
}

Bool PXPreview::isRunning() const {
    return worker != nullptr && worker->isRunning() ? 1 : 0;
}

float PXPreview::progress() const {
    return isRunning() != 0 ? worker->progress() : 0.0f;
}

void PXPreview::restart() {
    if (worker == nullptr) {
        emit readyToStartPreview();
        return;
    }
    worker->requestStop();
    restartPending = 1;
}

void PXPreview::stop(Bool wait) {
    if (worker == nullptr) return;
    if (wait != 0) {
        stopThreadAndFlush(worker, nullptr);
    } else {
        worker->requestStop();
    }
}

bool PXPreview::event(QEvent* e) {
    if (copyPreviewEventType == 0 || e->type() != QEvent::Type(copyPreviewEventType)) {
        return QObject::event(e);
    }
    if (static_cast<CopyPreviewEvent*>(e)->serial == serial) {
        complete();
    } else {
        // An answer to an older request: its images are gone already.
        emit finishedFilterPreview(0);
    }
    return true;
}

void PXPreview::onFinishFilterPreview() {
    // Only the current worker's finished() can be pending here.
    if (worker != nullptr) complete();
}

void PXPreview::complete() {
    bool ok = true;
    if (worker != nullptr) {
        worker->wait();
        delete workSource;
        workSource = nullptr;
        ok = worker->success != 0;
        delete worker;
        worker = nullptr;
    } else {
        // A refused request has no result.
        ok = result != nullptr;
    }
    if (ok && workRect != areaRect) {
        ok = cropToArea(result) && (componentImage == nullptr || cropToArea(componentImage));
        workRect = requestedRect;
    }
    if (!ok) discardImages();
    emit finishedFilterPreview(ok ? 1 : 0);
    sourceHash = 0;
    if (restartPending != 0) {
        restartPending = 0;
        emit readyToStartPreview();
    }
    emit isRunningChanged();
}

bool PXPreview::cropToArea(Image*& image) const {
    const int64_t workWidth = workRect.width();
    const int64_t workHeight = workRect.height();
    const int64_t areaWidth = areaRect.width();
    const int64_t areaHeight = areaRect.height();
    if (image == nullptr || image->allocated == 0 || image->width != workWidth ||
        image->height != workHeight || !workRect.contains(areaRect)) {
        return false;
    }
    const bool withFourthPlane = image->planes[3] != nullptr;
    // Same rule as Image::create's buffer reuse (at least 90 % both ways),
    // so that the shrinking create below keeps the rows just moved.
    const bool inPlace = 10 * areaWidth >= 9 * workWidth && 10 * areaHeight >= 9 * workHeight &&
                         image->borrowed == 0 && image->pageLocked == image->pageLockedRequest;
    Image* target = image;
    if (!inPlace) {
        target = new Image;
        target->create(areaWidth, areaHeight, image->sampleType, image->singleBuffer != 0,
                       withFourthPlane, false);
    }
    const int64_t bytes = image->bytesPerSample;
    const int64_t offset =
        ((areaRect.left() - workRect.left()) + workWidth * (areaRect.top() - workRect.top())) *
        bytes;
    const int colourPlanes = image->singleBuffer != 0 ? 1 : 3;
    auto copyPlane = [&](int p) {
        copyPlaneRows(static_cast<const uint8_t*>(image->planes[p]) + offset,
                      static_cast<uint8_t*>(target->planes[p]), areaWidth * bytes, areaHeight,
                      workWidth * bytes, areaWidth * bytes);
    };
    for (int p = 0; p < colourPlanes; ++p) copyPlane(p);
    if (withFourthPlane) copyPlane(3);
    if (inPlace) {
        image->create(areaWidth, areaHeight, image->sampleType, image->singleBuffer != 0,
                      withFourthPlane, false);
    } else {
        delete image;
        image = target;
    }
    return true;
}

}  // namespace lumora
