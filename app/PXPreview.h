#pragma once

#include <QEvent>
#include <QObject>
#include <QRect>
#include <cstdint>

#include "app/TaskTypes.h"

namespace lumora {

class Image;
class LEThread;
class PXTask;

// Completes a preview request without a worker, through the event queue, so
// that the preview page sees the same asynchronous sequence either way.
class CopyPreviewEvent : public QEvent {
public:
    explicit CopyPreviewEvent(int32_t requestSerial);
    int32_t serial;  // the request this event completes
};

// Registered when the first PXPreview is constructed.
extern int copyPreviewEventType;

// Filters the visible part of the task's input image for the preview page:
// cuts the rectangle out and filters it on a low-priority worker with the
// task's current profile and settings, or copies it from the task's filtered
// whole image when that is ready. Frequency types 1..3 also capture the
// filtered band images of that model channel. Completion is always
// reported through finishedFilterPreview; the page takes result and
// componentImage in that slot, since the next start discards them.
class PXPreview : public QObject {
    Q_OBJECT
public:
    explicit PXPreview(QObject* parent = nullptr);
    ~PXPreview() override;

    // rect is in input image coordinates; type 0 normal, 1..3 with the band
    // images of channel type. False when the area is not empty and does not
    // lie inside the input image: nothing is filtered, and the request ends
    // with finishedFilterPreview(false) through the event queue.
    Bool startPreview(PXTask* task, const QRect& rect, int type);
    Bool isRunning() const;
    float progress() const;
    void restart();
    void stop(Bool wait);

    uint8_t restartPending = 0;
    LEThread* worker = nullptr;  // owned
    QRect requestedRect;
    QRect areaRect;  // requestedRect within the task's mask rectangle
    QRect workRect;  // what is filtered: areaRect, widened to whole blocks for types 1..3
    int32_t type = 0;
    Image* componentImage = nullptr;  // owned: the captured band images, types 1..3
    Image* workSource = nullptr;      // owned: the cut of the input at workRect
    Image* result = nullptr;          // owned: the filtered preview
    uint32_t sourceHash = 0;          // of the input when started; 0 after completion
    int32_t serial = 0;               // raised by every start

    // Side of the blocks the frequency types filter, so that the band
    // images match those of the whole image.
    static constexpr int kBlockSide = 96;

signals:
    void readyToStartPreview();
    void finishedFilterPreview(Bool success);
    void isRunningChanged();

private slots:
    void onFinishFilterPreview();

protected:
    bool event(QEvent* e) override;

private:
    void discardImages();
    void postCompletion();
    // The end of the current request: collects the worker, crops the
    // results to the area and reports.
    void complete();
    // Turns an image covering workRect into one covering areaRect; false
    // when the image does not cover workRect.
    bool cropToArea(Image*& image) const;
};

// The rectangle widened to whole blocks of side, limited to the image.
QRect widenToBlocks(const QRect& r, int side, int64_t imageWidth, int64_t imageHeight);

}  // namespace lumora
