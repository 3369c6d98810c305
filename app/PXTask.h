#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string>

#include "app/LEThread.h"
#include "app/OutputImage.h"
#include "app/TaskTypes.h"
#include "app/Thumbnail.h"

namespace lumora {

class FilterEngine;
class FreqImage;
class Image;
class ImageIO;
class NoiseProfile;
struct CameraInfo;
struct FilterSettings;
struct ImageIOResult;
struct NoiseLevelEntry;

// The model behind the configuration window: the current frame as input
// image, the device noise profile with its name and modified flag, the
// filter settings (the preset) with theirs, an engine of its own, the
// frequency-view, output and thumbnail images, and at most one worker
// thread for the long operations. Everything here runs on the
// user-interface thread; workers work on copies, and their results replace
// the task's profile only in the completion slots. Listeners learn of every
// change through profileChanged and presetChanged, whose flags say exactly
// what changed.
class PXTask : public QObject {
    Q_OBJECT
public:
    PXTask();
    ~PXTask() override;

    // ---- Profile (results are the profile file codes) ----

    QString profileName() const { return profileName_; }
    Bool isProfileModified() const { return profileModified_; }
    void setProfile(const NoiseProfile& p, const QString& name);
    void newProfile();
    int loadProfile(const QString& path, Bool automatic, Bool quiet);
    int saveProfile(const QString& path);
    // The system's reason (errno) of the last failed profile or preset save.
    int lastSaveError() const { return lastSaveError_; }
    // Why the last profile or preset load failed: the system's reason
    // (errno, 0 when none) and the value the reader refused (empty when it
    // named none).
    int lastLoadError() const { return lastLoadError_; }
    const std::string& lastLoadRefusal() const { return lastLoadRefusal_; }
    // Saves the profile's camera data (EXIF) to a file of its own: the
    // codes of NoiseProfile::saveExifToFile, the reason in lastSaveError.
    int saveProfileExif(const char* path);
    bool profileHasExif() const;
    void readProfileCameraInfo(CameraInfo& info) const;
    // At most 50 (name) or 500 (mode text) bytes of UTF-8, never cutting a
    // character in two.
    void setDeviceName(const QString& text);
    void setDeviceMode(const QString& text);
    void setDeviceFromCameraInfo(const CameraInfo& info);
    void profileNameFromSource(const ImageIO& src, const QString& srcPath);

    // ---- Fine-tuning edits of the level tables ----

    void resetFineTuning();
    void autoCompleteFineTuning();
    void undoLastFineTuning();
    void beginProfileUpdate();
    // Null, changing nothing, for a channel outside 0..2; bin is the
    // caller's to keep in 0..8.
    NoiseLevelEntry* setFineTuningValue(int channel, int bin, float level, Bool estimated,
                                        Bool tooHigh, Bool clippedMeasurement);
    void endProfileUpdate(Bool notify);

    // ---- Preset (results are the preset file codes) ----

    QString presetName() const { return presetName_; }
    Bool isPresetModified() const { return presetModified_; }
    void setPreset(const FilterSettings& s, const QString& name);
    void setFilterSettings(const FilterSettings* s, Bool silent);
    int loadPreset(const QString& path);
    int savePreset(const QString& path);
    void resetNoiseReductionSettings();
    void resetSharpeningSettings();

    // ---- Selection, frequency view, input image ----

    void storeSelection(const QRect& r, Bool autoFound);
    Bool takeStoredSelection(QRect& r, Bool& autoFound);
    void setFreqImageChannel(int channel);
    virtual void loadSource(ImageIOResult* result, const QString& path, Bool infoOnly);
    virtual void clearSource();
    virtual QString sourceName(Bool fullPath) const;

    // Last-used folders of the profile and preset file dialogs.
    static QString profileOpenDir(Bool check);
    static QString profileSaveDir(Bool check);
    static QString presetOpenDir(Bool check);
    static QString presetSaveDir(Bool check);

    // ---- Worker ----

    virtual LEThread* createThread(LEThread::Funcs f);
    virtual void startThread(LEThread::Funcs f);
    void destroyThread();
    // Build or fine-tune from the area (x, y, w, h) of source. False, with
    // nothing started or changed, when source holds no pixels or the area is
    // empty or reaches outside it; the completion signal then still follows
    // (with success false) through the event queue.
    Bool buildProfile(Image* source, int x, int y, int w, int h, Bool withFrame);
    Bool fineTune(Image* source, int x, int y, int w, int h);
    void autoFineTune(Image* image);
    void startFilter(Bool all);
    virtual void startFilterAll();
    // Callers call it only while a worker exists.
    void stopThread(Bool wait);
    LEThread::Funcs currentFunction() const;
    float progress() const;
    // Progress values 0..1, or the display codes -1 scheduled, -2 started
    // without measurable progress, -3 nothing to show; a text not set here
    // stays as the caller passed it.
    void getProgressStatus(float& profileProgress, float& filterProgress, QString& profileText,
                           QString& filterText) const;

    // ---- Read directly by the editor form and the preview and selection helpers ----

    LEThread* worker = nullptr;  // owned: running, or finished and not yet collected
    uint8_t noWorker = 1;
    uint8_t autoProfilePending = 0;
    uint8_t autoFineTunePending = 0;
    NoiseProfile* profile;           // owned
    FilterSettings* filterSettings;  // owned 88-byte block
    FilterEngine* engine;            // owned; bound to profile and filterSettings
    ImageIO* inputImage;             // owned: the current frame
    Image* maskImage;                // owned; nothing fills it, so it stays empty
    QRect maskRect;
    int32_t freqChannel = 0;         // 0 none, 1..3 a channel of the profile's colour model
    FreqImage* freqImage = nullptr;  // owned
    OutputImage outputImage;         // filtered whole input image
    Thumbnail thumbnail;
    int32_t startPage = 0;         // editor page selected when the form takes the task
    uint8_t applied = 0;           // set by the editor form's Apply
    int32_t outputSampleType = 0;  // of the filtered whole image
    int32_t workerPriority = QThread::NormalPriority;

signals:
    void finishedBuildProfile(PXTask* task, Bool success);
    void finishedFineTune(PXTask* task, Bool success);
    void finishedAutoFineTune(PXTask* task, Bool success);
    void finishedPrepareProfileInBG(PXTask* task);
    void finishedFilterAll(PXTask* task, Bool success);
    void finishedFilter(PXTask* task, Bool success);
    void taskProgressUpdated(PXTask* task);
    void profileChanged(PXTask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                        Bool changedFlagChanged, Bool deviceNameModeChanged);
    void presetChanged(PXTask* task, Bool dataChanged, Bool nameChanged, Bool changedFlagChanged);
    void threadCreated(PXTask* task);
    void threadDestroyed(PXTask* task);
    void beforeThreadTerminated(LEThread::Funcs curFunction);
    void freqImageAllocateFailed(PXTask* task);
    void freqImageChannelChanged(PXTask* task);

private slots:
    void onProgressTimerTimeout();
    void onFreqImageAllocateFailed();

protected slots:
    void FinishBuildProfile();
    void FinishFineTune();
    void FinishAutoFineTune();
    virtual void FinishFilterAll();
    virtual void FinishFilter();
    virtual void FinishPrepareProfileInBG();

protected:
    // Called by the whole-image completion slots; nothing here.
    virtual void filterFinishedHook(Bool success);

private:
    // Name and modified flag before a change, for the notification after it.
    struct ProfileState {
        QString name;
        uint8_t modified;
    };
    struct PresetState {
        QString name;
        uint8_t modified;
    };
    ProfileState profileState() const { return {profileName_, profileModified_}; }
    PresetState presetState() const { return {presetName_, presetModified_}; }
    void notifyProfileChange(const ProfileState& before, bool dataChanged, bool loadedFromFile,
                             bool deviceNameModeChanged, bool keepOutput = false);
    void notifyPresetChange(const PresetState& before, bool dataChanged);
    // One fine-tuning edit outside a batch: modified flag and notification.
    void finishFineTuningEdit(const ProfileState& before);
    void nameProfileFromInput();
    void takeWorkerProfile();
    bool workerSucceeded() const;
    void deleteAreaImage();
    // Source holds pixels and the area (x, y, w, h) is not empty and lies inside it.
    static bool areaInside(const Image* source, int x, int y, int w, int h);
    // The area of source cut into a new areaImage_.
    void cutArea(Image* source, int x, int y, int w, int h);
    void postRefusal(void (PXTask::*signal)(PXTask*, Bool));

    Image* operationSource_ = nullptr;  // borrowed: what the current worker operation reads
    Image* areaImage_ = nullptr;        // owned: the cut of BuildProfile and FineTune
    QTimer progressTimer_;
    QString sourcePath_;
    QString profileName_;
    uint8_t profileModified_ = 0;
    QRect storedSelection_;
    uint8_t hasStoredSelection_ = 0;
    uint8_t storedSelectionAutoFound_ = 0;
    int32_t notifySuppression_ = 0;
    int32_t editBatchDepth_ = 0;
    uint8_t presetModified_ = 0;
    QString presetName_;
    uint8_t stoppedByUser_ = 0;
    int lastSaveError_ = 0;
    int lastLoadError_ = 0;
    std::string lastLoadRefusal_;
};

}  // namespace lumora
