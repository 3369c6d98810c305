#include "app/PXTask.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "app/BaseOptions.h"
#include "app/CurrentDirs.h"
#include "app/FreqImage.h"
#include "app/LumoraOptions.h"
#include "engine/ChannelFilterParameters.h"
#include "engine/FilterEngine.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/TextField.h"
#include "engine/image/Image.h"
#include "imagefiles/CameraInfo.h"
#include "imagefiles/CameraTexts.h"
#include "imagefiles/ExifReader.h"
#include "imagefiles/ImageFileType.h"
#include "imagefiles/ImageIO.h"
#include "imagefiles/ImageIOResult.h"
#include "profiles/NoiseLevelTableEdits.h"
#include "profiles/PresetFile.h"
#include "profiles/ProfileBuilding.h"
#include "profiles/ProfileFile.h"

namespace lumora {

namespace {

const char kClipProfileName[] = "clip profile";
const char kDefaultPresetName[] = "default";

// Result of loadProfile for an old profile whose sample cannot be rebuilt.
constexpr int kProfileNotRebuilt = 6;

// The live options, or the defaults while no effect object has loaded them.
const BaseOptions& taskOptions() {
    static const BaseOptions defaults;
    return lumoraOptions != nullptr ? static_cast<const BaseOptions&>(*lumoraOptions) : defaults;
}

int validColourModel(int32_t model) {
    return model >= cmRgb && model <= cmLumaMean ? model : cmLumaRec601;
}

SampleType sampleTypeOfDepthMode(int32_t depthMode) {
    if (depthMode == 1) return stUInt16;
    if (depthMode == 3) return stFloat;
    // 8 bits, and "as the input" until an input is loaded.
    return stUInt8;
}

QByteArray localPath(const QString& path) {
    return path.toLocal8Bit();
}

}  // namespace

PXTask::PXTask()
    : QObject(nullptr),
      profile(new NoiseProfile),
      filterSettings(new FilterSettings),
      engine(new FilterEngine),
      inputImage(new ImageIO),
      maskImage(new Image),
      outputImage(this),
      profileName_(QString::fromLatin1(kClipProfileName)),
      presetName_(QString::fromLatin1(kDefaultPresetName)) {
    registerTaskMetaTypes();
    const BaseOptions& options = taskOptions();
    const int model = validColourModel(options.defaultColorModel);
    profile->analysis.colourModel = model;
    *filterSettings = defaultFilterSettings[model];
    outputSampleType = sampleTypeOfDepthMode(options.outputDepthMode);

    engine->setNoiseProfile(profile);
    engine->setBaseParameters(&baseFilterParameters);
    engine->setFilterSettings(filterSettings);

    progressTimer_.setInterval(200);
    connect(&progressTimer_, &QTimer::timeout, this, &PXTask::onProgressTimerTimeout);

    freqImage = new FreqImage;
    freqImage->onImageChanged(inputImage);
    connect(freqImage, &FreqImage::allocateFailed, this, &PXTask::onFreqImageAllocateFailed);
}

PXTask::~PXTask() {
    delete freqImage;
    freqImage = nullptr;
    // A completion still pending runs here and collects the worker.
    stopThreadAndFlush(worker, nullptr);
    if (worker != nullptr) destroyThread();
    delete areaImage_;
    delete profile;
    delete engine;
    delete maskImage;
    delete inputImage;
    delete filterSettings;
}

// ---- Notifications ----

void PXTask::notifyProfileChange(const ProfileState& before, bool dataChanged, bool loadedFromFile,
                                 bool deviceNameModeChanged, bool keepOutput) {
    if (notifySuppression_ > 0) return;
    autoProfilePending = 0;
    autoFineTunePending = 0;
    if (dataChanged) outputImage.onFilterParamsChanged(keepOutput);
    const bool nameChanged = profileName_ != before.name;
    const bool changedFlagChanged = profileModified_ != before.modified;
    if (dataChanged || nameChanged || loadedFromFile || changedFlagChanged ||
        deviceNameModeChanged) {
        emit profileChanged(this, dataChanged, nameChanged, loadedFromFile, changedFlagChanged,
                            deviceNameModeChanged);
    }
}

void PXTask::notifyPresetChange(const PresetState& before, bool dataChanged) {
    if (dataChanged) outputImage.onFilterParamsChanged(false);
    const bool nameChanged = presetName_ != before.name;
    const bool changedFlagChanged = presetModified_ != before.modified;
    if (dataChanged || nameChanged || changedFlagChanged) {
        emit presetChanged(this, dataChanged, nameChanged, changedFlagChanged);
    }
}

// ---- Profile ----

void PXTask::setProfile(const NoiseProfile& p, const QString& name) {
    const ProfileState before = profileState();
    *profile = p;
    profileName_ = name;
    profileModified_ = 0;
    notifyProfileChange(before, true, false, true);
}

void PXTask::newProfile() {
    const ProfileState before = profileState();
    profile->clear();
    profileName_ = QString::fromLatin1(kClipProfileName);
    profileModified_ = 0;
    notifyProfileChange(before, true, false, true);
}

int PXTask::loadProfile(const QString& path, Bool automatic, Bool quiet) {
    (void)automatic;  // kept for the callers; the load is the same either way
    const ProfileState before = profileState();
    bool needsRebuild = false;
    lastLoadRefusal_.clear();
    errno = 0;
    int result = loadNoiseProfileFile(*profile, localPath(path).constData(), &needsRebuild,
                                      &lastLoadRefusal_);
    lastLoadError_ = result != 0 ? errno : 0;
    if (result == 0 && needsRebuild && !rebuildProfileFromSample(*engine)) {
        profile->clearMeasurements();
        result = kProfileNotRebuilt;
    }
    if (result == 0 || result == kProfileNotRebuilt) {
        profileName_ = path;
        profileModified_ = 0;
        // A profile from a file keeps no camera data.
        profile->exif.release();
        profile->updateChecksum();
    }
    notifyProfileChange(before, true, true, !quiet && result == 0);
    return result;
}

int PXTask::saveProfile(const QString& path) {
    const ProfileState before = profileState();
    const int result =
        profile->saveToFile(localPath(path).constData(), taskOptions().storeNModelImage != 0);
    lastSaveError_ = result != 0 ? errno : 0;
    if (result == 0) {
        profileName_ = path;
        profileModified_ = 0;
    }
    notifyProfileChange(before, false, false, false);
    return result;
}

int PXTask::saveProfileExif(const char* path) {
    const int result = profile->saveExifToFile(path);
    lastSaveError_ = result == 1 || result == 2 ? errno : 0;
    return result;
}

bool PXTask::profileHasExif() const {
    return profile->exif.size != 0 && profile->exif.data != nullptr;
}

void PXTask::readProfileCameraInfo(CameraInfo& info) const {
    readCameraInfoFromExif(info, profile->exif);
}

void PXTask::setDeviceName(const QString& text) {
    const ProfileState before = profileState();
    const QByteArray name = text.toUtf8();
    copyUtf8TextField(name.constData(), size_t(name.size()), profile->deviceName,
                      sizeof profile->deviceName);
    profileModified_ = 1;
    notifyProfileChange(before, false, false, true);
}

void PXTask::setDeviceMode(const QString& text) {
    const ProfileState before = profileState();
    const QByteArray mode = text.toUtf8();
    copyUtf8TextField(mode.constData(), size_t(mode.size()), profile->deviceModeText,
                      sizeof profile->deviceModeText);
    profileModified_ = 1;
    notifyProfileChange(before, false, false, true);
}

void PXTask::setDeviceFromCameraInfo(const CameraInfo& info) {
    const ProfileState before = profileState();
    makeDeviceNameText(info, profile->deviceName, sizeof profile->deviceName);
    makeDeviceModeText(info, profile->deviceModeText, sizeof profile->deviceModeText);
    profileModified_ = 1;
    notifyProfileChange(before, false, false, true);
}

void PXTask::profileNameFromSource(const ImageIO& src, const QString& srcPath) {
    const ProfileState before = profileState();
    QString name;
    if (src.cameraInfo.valid != 0) {
        makeDeviceNameText(src.cameraInfo, profile->deviceName, sizeof profile->deviceName);
        makeDeviceModeText(src.cameraInfo, profile->deviceModeText, sizeof profile->deviceModeText);
        const std::string base = defaultProfileFileName(src.cameraInfo, true, -1);
        if (!base.empty()) name = QString::fromLocal8Bit(base.c_str()) + QStringLiteral(".dnp");
    }
    if (name.isEmpty()) name = QFileInfo(srcPath).completeBaseName();
    if (name.isEmpty()) name = QString::fromLatin1(kClipProfileName);
    profileName_ = name;
    notifyProfileChange(before, false, false, false);
}

void PXTask::nameProfileFromInput() {
    ++notifySuppression_;
    profileNameFromSource(*inputImage, sourcePath_);
    --notifySuppression_;
}

// ---- Fine-tuning edits ----

void PXTask::finishFineTuningEdit(const ProfileState& before) {
    profileModified_ = 1;
    notifyProfileChange(before, true, false, false);
}

void PXTask::resetFineTuning() {
    const ProfileState before = profileState();
    profile->levelTables.reset();
    finishFineTuningEdit(before);
}

void PXTask::autoCompleteFineTuning() {
    const ProfileState before = profileState();
    saveUndo(profile->levelTables);
    autoComplete(profile->levelTables, true);
    finishFineTuningEdit(before);
}

void PXTask::undoLastFineTuning() {
    const ProfileState before = profileState();
    undo(profile->levelTables);
    finishFineTuningEdit(before);
}

void PXTask::beginProfileUpdate() {
    ++editBatchDepth_;
}

NoiseLevelEntry* PXTask::setFineTuningValue(int channel, int bin, float level, Bool estimated,
                                            Bool tooHigh, Bool clippedMeasurement) {
    // A bin outside the table would be written past its end.
    if (channel < 0 || channel >= kLevelPlanes || bin < 0 || bin >= kBrightnessBins) {
        return nullptr;
    }
    const ProfileState before = profileState();
    NoiseLevelEntry& entry = profile->levelTables.tables[channel][bin];
    setLevel(entry, level);
    entry.estimated = estimated;
    entry.tooHigh = tooHigh;
    entry.clippedMeasurement = clippedMeasurement;
    if (editBatchDepth_ == 0) finishFineTuningEdit(before);
    return &entry;
}

void PXTask::endProfileUpdate(Bool notify) {
    if (editBatchDepth_ == 0) return;
    --editBatchDepth_;
    if (editBatchDepth_ == 0 && notify) finishFineTuningEdit(profileState());
}

// ---- Preset ----

void PXTask::setPreset(const FilterSettings& s, const QString& name) {
    const PresetState before = presetState();
    *filterSettings = s;
    presetName_ = name;
    presetModified_ = 0;
    notifyPresetChange(before, true);
}

void PXTask::setFilterSettings(const FilterSettings* s, Bool silent) {
    const PresetState before = presetState();
    *filterSettings = *s;
    if (silent) return;
    presetModified_ = 1;
    notifyPresetChange(before, true);
}

int PXTask::loadPreset(const QString& path) {
    const PresetState before = presetState();
    lastLoadRefusal_.clear();
    errno = 0;
    const int result =
        loadFilterPreset(filterSettings, localPath(path).constData(), &lastLoadRefusal_);
    lastLoadError_ = result != 0 ? errno : 0;
    if (result == 0) {
        presetName_ = path;
        presetModified_ = 0;
    }
    notifyPresetChange(before, true);
    return result;
}

int PXTask::savePreset(const QString& path) {
    const PresetState before = presetState();
    const int result = saveFilterPreset(filterSettings, localPath(path).constData());
    lastSaveError_ = result != 0 ? errno : 0;
    if (result == 0) {
        presetName_ = path;
        presetModified_ = 0;
    }
    notifyPresetChange(before, false);
    return result;
}

void PXTask::resetNoiseReductionSettings() {
    const PresetState before = presetState();
    const FilterSettings& d =
        defaultFilterSettings[validColourModel(profile->analysis.colourModel)];
    FilterSettings& s = *filterSettings;
    std::copy(std::begin(d.noiseLevels), std::end(d.noiseLevels), s.noiseLevels);
    std::copy(std::begin(d.reductionAmounts), std::end(d.reductionAmounts), s.reductionAmounts);
    std::copy(std::begin(d.channelNoiseLevels), std::end(d.channelNoiseLevels),
              s.channelNoiseLevels);
    std::copy(std::begin(d.channelReductionAmounts), std::end(d.channelReductionAmounts),
              s.channelReductionAmounts);
    s.highResolution = d.highResolution;
    s.lowQuality = d.lowQuality;
    s.secondaryNoiseTest = d.secondaryNoiseTest;
    s.veryLowFrequency = d.veryLowFrequency;
    s.smoothEdges = d.smoothEdges;
    presetModified_ = 1;
    notifyPresetChange(before, true);
}

void PXTask::resetSharpeningSettings() {
    const PresetState before = presetState();
    const FilterSettings& d =
        defaultFilterSettings[validColourModel(profile->analysis.colourModel)];
    FilterSettings& s = *filterSettings;
    s.sharpeningScale = d.sharpeningScale;
    std::copy(std::begin(d.sharpeningAmounts), std::end(d.sharpeningAmounts), s.sharpeningAmounts);
    // The per-channel sharpening switches are the user's and stay.
    s.aggressiveSharpening = d.aggressiveSharpening;
    presetModified_ = 1;
    notifyPresetChange(before, true);
}

// ---- Selection and frequency view ----

void PXTask::storeSelection(const QRect& r, Bool autoFound) {
    storedSelection_ = r;
    storedSelectionAutoFound_ = autoFound;
    hasStoredSelection_ = 1;
}

Bool PXTask::takeStoredSelection(QRect& r, Bool& autoFound) {
    if (!hasStoredSelection_) return 0;
    r = storedSelection_;
    autoFound = storedSelectionAutoFound_;
    hasStoredSelection_ = 0;
    return 1;
}

void PXTask::setFreqImageChannel(int channel) {
    if (channel == freqChannel) return;
    const int before = freqChannel;
    freqChannel = channel;
    // An allocation failure resets the channel inside this call.
    freqImage->setComponent(channel);
    if (freqChannel != before) emit freqImageChannelChanged(this);
}

void PXTask::onFreqImageAllocateFailed() {
    const bool wasOff = freqChannel == 0;
    freqChannel = 0;
    freqImage->setComponent(0);
    emit freqImageAllocateFailed(this);
    if (!wasOff) emit freqImageChannelChanged(this);
}

// ---- Input image ----

void PXTask::loadSource(ImageIOResult* result, const QString& path, Bool infoOnly) {
    clearSource();
    const QByteArray file = localPath(path);
    const ImageIOResult read = infoOnly ? inputImage->readInfo(file.constData(), true)
                                        : inputImage->load(file.constData(), false, true);
    if (result != nullptr) *result = read;
    if (read.code != iorSuccess) {
        sourcePath_.clear();
        thumbnail.update(FileStamp(), inputImage, 0);
        return;
    }
    sourcePath_ = path;
    const BaseOptions& options = taskOptions();
    const QFileInfo info(path);
    OutputSaveParams params;
    params.name =
        QFileInfo(
            info.dir(),
            info.completeBaseName() + options.outputFileNameSuffix + QStringLiteral(".") +
                QString::fromLatin1(imageFileTypeExtension(ImageFileType(options.outputFileType))))
            .absoluteFilePath();
    params.hasName = 1;
    outputImage.setSaveParams(params);
    if (options.outputDepthMode == 2) outputSampleType = inputImage->sampleType;
    thumbnail.update(FileStamp::ofFile(path), inputImage, 0);
    freqImage->onImageChanged(inputImage);
}

void PXTask::clearSource() {
    // Workers read the input image: stop them before its pixels are released.
    stopThread(true);
    freqImage->stopWorker();
    inputImage->clear();
    thumbnail.update(FileStamp(), inputImage, 0);
    sourcePath_.clear();
    freqImage->onImageChanged(inputImage);
    outputImage.onSrcImageChanged();
}

QString PXTask::sourceName(Bool fullPath) const {
    if (!inputImage->allocated && !inputImage->headerOnly) return QStringLiteral("n/a");
    if (fullPath) return QDir::toNativeSeparators(sourcePath_);
    return QFileInfo(sourcePath_).fileName();
}

// ---- Last-used folders ----

QString PXTask::profileOpenDir(Bool check) {
    return currentDirs != nullptr ? currentDirs->profileOpenDir(check) : QString();
}

QString PXTask::profileSaveDir(Bool check) {
    return currentDirs != nullptr ? currentDirs->profileSaveDir(check) : QString();
}

QString PXTask::presetOpenDir(Bool check) {
    return currentDirs != nullptr ? currentDirs->presetOpenDir(check) : QString();
}

QString PXTask::presetSaveDir(Bool check) {
    return currentDirs != nullptr ? currentDirs->presetSaveDir(check) : QString();
}

}  // namespace lumora
