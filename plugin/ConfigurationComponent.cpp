#include "plugin/ConfigurationComponent.h"

#include <QApplication>
#include <cstring>
#include <memory>
#include <string>

#include "app/ApplicationStartup.h"
#include "app/PXTask.h"
#include "app/QtApplication.h"
#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "engine/foundation/ErrorLog.h"
#include "engine/foundation/Malloc.h"
#include "imagefiles/ImageIO.h"
#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AcfDefinitions.h"
#include "plugin/ComponentIds.h"
#include "plugin/EffectParameters.h"
#include "plugin/HostFrameIO.h"
#include "plugin/TemporalThreshold.h"
#include "profiles/SettingsValidation.h"
#include "ui/editor/FiltrationTaskEditorForm.h"

namespace lumora {

int64_t clipTemporalRadius = 0;

namespace {

// The process-wide state (options, settings stores, start-up) for the
// call, also when no effect object lives.
struct ApplicationOwnership {
    ApplicationOwnership() { addApplicationOwner(); }
    ~ApplicationOwnership() { removeApplicationOwner(); }
    ApplicationOwnership(const ApplicationOwnership&) = delete;
    ApplicationOwnership& operator=(const ApplicationOwnership&) = delete;
};

struct QtApplicationSession {
    QtApplicationSession() {
        if (!ensureQApplication()) throw static_cast<int32_t>(ACF_E_FAIL);
    }
    ~QtApplicationSession() { releaseQApplication(); }
    QtApplicationSession(const QtApplicationSession&) = delete;
    QtApplicationSession& operator=(const QtApplicationSession&) = delete;
};

struct FreeBlock {
    void operator()(uint8_t* block) const { Free(block); }
};
using Block = std::unique_ptr<uint8_t, FreeBlock>;

// Field mode value of the render context that selects a first-field read.
constexpr int32_t kFirstFieldMode = 1;
constexpr int32_t kFirstFieldOutputType = 4;
constexpr int32_t kWholeFrameOutputType = 0;
constexpr int32_t kConfiguredEndWord = -1;

AcfPtr<IAVXParameter> findParameter(IAVXEffectContext* context, const acfUID& id) {
    AcfPtr<IAVXParameter> parameter;
    acfCheck(context->getParameter(id, parameter.put()), parameter);
    return parameter;
}

int32_t readInt32(IAVXEffectContext* context, const acfUID& id) {
    int32_t value = 0;
    acfCheck(findParameter(context, id)->getValue(kACFType_Int32, &value, sizeof value));
    return value;
}

// The clip's current frame into the task's input image; false, with the
// window then left closed, when anything about it fails.
bool readCurrentFrame(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                      IAVXRenderContext* renderContext, bool interlaced, PXTask& task) {
    try {
        int32_t fieldMode = 0;
        acfCheck(renderContext->getFieldMode(&fieldMode));
        const int32_t outputFieldType =
            fieldMode == kFirstFieldMode ? kFirstFieldOutputType : kWholeFrameOutputType;
        readHostFrame(context, frameContext, renderContext, outputFieldType, 0, *task.inputImage,
                      interlaced);
        return true;
    } catch (...) {
        return false;
    }
}

void runEditorWindow(PXTask& task) {
    // A host that runs a Qt application without widgets leaves no room for
    // a window.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        throw static_cast<int32_t>(ACF_E_UNEXPECTED);
    }
    auto form = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task);
    form->setWindowModality(Qt::ApplicationModal);
    form->runModal();
}

// The task's profile and settings into the block and the block into
// "PrivateData". A profile too large for its area leaves the area as read.
void writePrivateData(IAVXParameter* privateData, uint8_t* block, const PXTask& task) {
    task.profile->saveToBuffer(block + kPrivateDataProfileOffset, kPrivateDataProfileSize, nullptr,
                               false);
    std::memcpy(block + kPrivateDataSettingsOffset, task.filterSettings, sizeof(FilterSettings));
    const int32_t endWord = kConfiguredEndWord;
    std::memcpy(block + kPrivateDataEndWordOffset, &endWord, sizeof endWord);
    acfCheck(privateData->setValue(kACFType_Binary, block, uint32_t(kPrivateDataSize)));
}

// Moves "Temporal Threshold" by a step that changes no filtering, so that
// the host sees a changed parameter and renders again.
void nudgeTemporalThreshold(IAVXEffectContext* context) {
    AcfPtr<IAVXParameter> threshold = findParameter(context, kTemporalThresholdParameterId);
    double value = 0.0;
    acfCheck(threshold->getValue(kACFType_Double, &value, sizeof value));
    value = nudgedTemporalThreshold(value);
    acfCheck(threshold->setValue(kACFType_Double, &value, sizeof value));
}

// The profile and settings of the block as the window starts from: a
// damaged profile gives way to an unbuilt one and damaged settings to the
// defaults, so that Apply never writes damaged values back.
FilterSettings usableClipRecords(const uint8_t* block, NoiseProfile& profile) {
    const std::string profileFault =
        loadStoredProfile(block + kPrivateDataProfileOffset, kPrivateDataProfileSize, profile);
    FilterSettings settings;
    std::memcpy(&settings, block + kPrivateDataSettingsOffset, sizeof settings);
    const std::string settingsFault = filterSettingsFault(settings);
    if (!settingsFault.empty()) settings = defaultFilterSettings[profile.analysis.colourModel];
    for (const std::string& fault : {profileFault, settingsFault}) {
        if (fault.empty()) continue;
        const std::string line =
            "Error: PrivateData: " + fault + ". The configuration window starts from defaults.";
        logError(line.c_str());
    }
    return settings;
}

ACFRESULT configure(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                    IAVXRenderContext* renderContext) {
    // Qt would end the host's process on a display it cannot open: the call
    // fails instead, before anything is read or written.
    const DisplayProblem displayProblem = qApplicationProblem();
    if (!displayProblem.empty()) {
        logError(("Error: the configuration window " + displayProblem.headline + ".").c_str());
        for (const std::string& line : displayProblem.details) logError(("  " + line).c_str());
        return ACF_E_FAIL;
    }
    // Declared in the reverse order of their release: task, block, Qt
    // application, profile, "PrivateData", process-wide state.
    ApplicationOwnership ownership;
    AcfPtr<IAVXParameter> privateData;
    NoiseProfile clipProfile;
    QtApplicationSession qtSession;
    Block block(static_cast<uint8_t*>(Malloc(kPrivateDataSize, 0)));
    privateData = findParameter(context, kPrivateDataParameterId);
    acfCheck(privateData->getValue(kACFType_Binary, block.get(), uint32_t(kPrivateDataSize)));

    auto task = std::make_unique<PXTask>();
    const FilterSettings clipSettings = usableClipRecords(block.get(), clipProfile);
    task->setProfile(clipProfile, QStringLiteral("clip profile"));
    task->setPreset(clipSettings, QStringLiteral("clip preset"));

    clipTemporalRadius = int64_t(uint32_t(readInt32(context, kTemporalRadiusParameterId)));
    const int32_t scanType = readInt32(context, kVideoScanTypeParameterId);
    if (readCurrentFrame(context, frameContext, renderContext, scanType != 0, *task)) {
        runEditorWindow(*task);
    }
    if (task->applied) {
        writePrivateData(privateData.get(), block.get(), *task);
        nudgeTemporalThreshold(context);
    }
    return ACF_OK;
}

}  // namespace

ACFRESULT runConfigurationComponent(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                                    IAVXRenderContext* renderContext) {
    if (context == nullptr || frameContext == nullptr || renderContext == nullptr) {
        return ACF_E_POINTER;
    }
    return acfGuard([&] { return configure(context, frameContext, renderContext); });
}

}  // namespace lumora
