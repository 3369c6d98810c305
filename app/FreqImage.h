#pragma once

#include <QObject>
#include <cstdint>

#include "app/TaskTypes.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"

namespace lumora {

class Image;
class LEThread;

// The band view of one channel of the task's input image for the frequency
// display modes of the editor's views, computed on a low-priority worker.
// Switching a channel on allocates the component image at once, so that a
// lack of memory is reported when the user asks for the view, not later.
class FreqImage : public QObject {
    Q_OBJECT
public:
    FreqImage();
    ~FreqImage() override;

    // 0 none, 1..3 a channel of the colour model.
    void setComponent(int c);
    // False when nothing needs computing, a worker already runs or one is
    // being stopped.
    Bool startThread();
    bool inProgress() const { return worker != nullptr; }
    // Stops a running worker and waits for it.
    void stopWorker();

    NoiseProfile profile;  // supplies the colour model of the band view
    FilterSettings settings;
    Image* source = nullptr;  // borrowed: the task's input image
    int32_t component = 0;
    int64_t allocatedSamples = 0;  // width x height image is allocated for; 0 when not
    Image* image;                  // owned: the 8-bit component image
    uint8_t needsUpdate = 0;
    LEThread* worker = nullptr;  // owned
    uint8_t stopping = 0;        // guards against re-entry while the worker is stopped

signals:
    void freqImageChanged();
    void allocateFailed();
    void inProgressChanged();

private slots:
    void threadFinished();

public slots:
    void onImageChanged(Image* image);

private:
    bool sourceUsable() const;
    bool wanted() const { return component != 0 && sourceUsable(); }
    // False after an allocation failure (already reported).
    bool allocateComponent(int c);
};

}  // namespace lumora
