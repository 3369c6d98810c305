#pragma once

#include <QRect>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "app/TaskTypes.h"
#include "engine/FilterRecords.h"

class QObject;

namespace lumora {

class FilterEngine;
class Image;
class ImageIO;
class NoiseProfile;
class OutputImage;
struct FilterSettings;

// A worker thread of the configuration window: runs exactly one long
// operation on its own copies of the noise profile and the filter settings
// with a FilterEngine of its own, counts its work in units for the progress
// display and can be asked to stop. Used once: created idle, given its
// inputs by one start operation, run once, then waited for and deleted by
// its owner after finished(). The owner keeps the borrowed images alive
// until then.
class LEThread : public QThread {
    Q_OBJECT
public:
    enum Funcs : int32_t {
        FilterAll = 0,  // whole input: optional auto profile, preparation, filtering
        Filter = 1,     // the same operation (task: other completion; preview: an area)
        FineTune = 2,
        BuildProfile = 3,
        AutoFineTune = 4,
        BuildProfileAndPrepare = 5,
        ComputeFreqImage = 6,
    };
    Q_ENUM(Funcs)

    // Outcomes of the automatic profile phase (autoProfileStatus).
    enum AutoProfileStatus : int32_t {
        apsBuilt = 0,  // from a uniform area of at least 128 x 128
        apsBuildFailed = 1,
        apsNoArea = 2,      // nothing found, or the input is too small
        apsSmallArea = 3,   // built from an area under 128 pixels on a side
        apsNotUniform = 4,  // built from an area not uniform enough
    };

    static constexpr uint32_t kStackSize = 0x120000;

    LEThread(Funcs func, const NoiseProfile* profile, const FilterSettings* settings);
    ~LEThread() override;

    // ---- Start operations: store the inputs, reset progress, start ----

    void startFilterAll(ImageIO* source, OutputImage* out, int sampleType, Bool autoProfile,
                        Bool prepare, Bool filter);
    void startPreviewFilter(Image* cut, Image* result, int sampleType, Image* extra1, Image* extra2,
                            Image* extra3);
    void startFineTune(Image* area);
    // Also starts AutoFineTune on a whole frame.
    void startBuildProfile(Image* image);
    void startBuildProfileAndPrepare(Image* area, Image* frame);
    void startFreqImage(Image* source, int component, Image* result);

    // ---- Stopping and progress (user-interface thread) ----

    void requestStop();
    // A stop was requested (the window shows "Terminating" meanwhile).
    bool isCancelled() const { return cancelled.load(std::memory_order_relaxed) != 0; }
    float progress() const;
    float profileProgress() const;
    float filterProgress() const;

    virtual void setWorkUnits(int64_t profileUnits, int64_t filterUnits);
    virtual int64_t profileUnits() const;
    virtual int64_t filterUnits() const;

    NoiseProfile* profile;     // owned copy; the engine works on it
    FilterSettings* settings;  // owned copy
    Funcs func;
    FilterEngine* engine;                // owned
    Image* input = nullptr;              // borrowed: area, frame or preview cut
    Image* secondInput = nullptr;        // borrowed: whole frame of BuildProfileAndPrepare
    Image* output = nullptr;             // borrowed: preview result, band view
    ImageIO* sourceImage = nullptr;      // borrowed: input of whole-image filtering
    OutputImage* outputImage = nullptr;  // borrowed; null selects the preview filter
    int32_t outputSampleType = 0;
    Image* extraImages[3] = {nullptr, nullptr, nullptr};  // borrowed, each may be null
    int32_t component = 0;                                // band-view channel 0..2
    uint8_t preparePhase = 0;
    uint8_t autoProfilePhase = 0;
    uint8_t filterPhase = 1;
    uint8_t success = 0;  // read by the owner after the thread has ended
    QRect foundArea;      // area found by the automatic profile phase; null otherwise
    int32_t priority = QThread::NormalPriority;  // used by the start operations
    int32_t autoProfileStatus = apsBuilt;

signals:
    // Emitted on the worker thread once the automatic profile and the
    // preparation phase have ended successfully, before filtering.
    void finishedPreparingProfileInBG();

protected:
    void run() override;

private:
    // Tells the engine that a stop was requested.
    class StopNotifier : public TerminateNotifier {
    public:
        explicit StopNotifier(const std::atomic<uint8_t>& cancelled) : cancelled_(cancelled) {}
        bool isTerminated() override { return cancelled_.load() != 0; }

    private:
        const std::atomic<uint8_t>& cancelled_;
    };

    void startWorker();
    // The images the operation needs are given.
    bool hasInputs() const;
    void dispatch();
    // One accounted phase: declares its units, runs work, then books the units.
    template <typename Work>
    bool runPhase(bool profilePhase, int64_t units, Work work);

    void runFilterAll();
    bool runAutoProfilePhase(int64_t units);
    void runFineTune();
    void runBuildProfile();
    void runAutoFineTune();
    void runBuildProfileAndPrepare();
    void runComputeFreqImage();

    // Written by the worker, read by the progress queries of the
    // user-interface thread: a slightly stale value is fine, a torn one not.
    std::atomic<uint8_t> inProfilePhase{0};
    std::atomic<int64_t> phaseUnits{0};
    std::atomic<int64_t> doneUnits{0};
    std::atomic<int64_t> profileDoneUnits{0};
    std::atomic<int64_t> filterDoneUnits{0};
    std::atomic<int64_t> totalProfileUnits{0};
    std::atomic<int64_t> totalFilterUnits{0};
    std::atomic<uint8_t> idle{1};
    std::atomic<uint8_t> cancelled{0};
    StopNotifier stopNotifier_;
};

// Stops a worker thread (requestStop when it is an LEThread), waits for it
// without time-out and then delivers the queued slot calls already posted
// to receiver (to every receiver of the calling thread when null), so that
// the completion slot connected to the thread's finished() runs inside this
// call. Nothing when thread is null. Neither deletes the thread nor clears
// the caller's pointer: the completion slot does that, so the thread must not
// be touched after the call.
void stopThreadAndFlush(QThread* thread, QObject* receiver);

}  // namespace lumora
