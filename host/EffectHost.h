#pragma once

#include <cstdint>
#include <memory>

#include "host/CountingAllocator.h"
#include "host/DefinitionRecorder.h"
#include "host/FrameSource.h"
#include "host/HostEffectContext.h"
#include "host/HostParameterSet.h"
#include "host/PluginLibrary.h"
#include "host/RegistrationReport.h"
#include "platform/acf/AcfComponentKit.h"

namespace lumora {

// The stand-in video editing host around one plug-in library: start-up,
// registration, the effect component and its instance data over a clip,
// rendering, and the tear-down in the order a host follows.
class EffectHost {
public:
    explicit EffectHost(PluginLibrary& library, bool withAllocator = true);
    ~EffectHost();
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    IACFUnknown* hostObject() const { return root_; }
    CountingAllocator* allocator() const { return allocator_; }

    ACFRESULT startup();
    // The plug-in and both components; the parameters then hold the defaults.
    ACFRESULT registerAll();
    const Registration& registration() const { return registration_; }
    HostParameterSet& parameters() { return *parameters_; }

    ACFRESULT createEffect();
    ACFRESULT createConfigurationComponent();
    IAVXEffect* effect() const { return effect_.get(); }
    IAVXTimeNeighborhood* timeNeighborhood() const { return neighborhood_.get(); }
    IAVXModalUI* configurationComponent() const { return modalUI_.get(); }

    // An effect use over a clip: context and instance data from the current
    // parameters.
    ACFRESULT beginClip(FrameSource* source);
    HostEffectContext* context() const { return context_.get(); }
    void* instanceData() const { return instanceData_; }
    const std::shared_ptr<HostFrameChecks>& checks() const { return checks_; }

    // Renders frame `frameNumber` into output as during playback.
    ACFRESULT renderFrame(int32_t frameNumber, const std::shared_ptr<HostFrameBuffer>& output,
                          int32_t fieldMode = 0);
    // Whether the last renderFrame wrote into its output frame: an effect
    // may answer success and leave it as it was.
    bool lastRenderWroteOutput() const { return lastRenderWroteOutput_; }
    ACFRESULT neededRange(int32_t first, int32_t last, int32_t range[2]);
    ACFRESULT endClip();

    // Releases the components (ending a clip still open).
    void releaseComponents();
    ACFRESULT canUnloadNow();
    ACFRESULT shutdown();

private:
    ACFRESULT createComponent(const acfUID& componentType, const acfUID& iid, void** out);

    PluginLibrary& library_;
    IACFUnknown* root_;
    CountingAllocator* allocator_;
    DefinitionRecorder* recorder_;
    Registration registration_;
    std::unique_ptr<HostParameterSet> parameters_;
    AcfPtr<IAVXEffect> effect_;
    AcfPtr<IAVXTimeNeighborhood> neighborhood_;
    AcfPtr<IAVXModalUI> modalUI_;
    AcfPtr<HostEffectContext> context_;
    std::shared_ptr<HostFrameChecks> checks_ = std::make_shared<HostFrameChecks>();
    void* instanceData_ = nullptr;
    bool started_ = false;
    bool lastRenderWroteOutput_ = false;
};

}  // namespace lumora
