#include "host/EffectHost.h"

#include "platform/acf/AvxEffect.h"

namespace lumora {

namespace {

// The host object the library is given: it answers for the host's
// allocator (when it has one) and its definition factory.
class HostRoot final : public HostObject<IACFUnknown> {
public:
    HostRoot(CountingAllocator* allocator, DefinitionRecorder* recorder)
        : allocator_(allocator), recorder_(recorder) {}

    ACFRESULT queryInterface(const acfUID& iid, void** out) override {
        if (out == nullptr) return ACF_E_POINTER;
        *out = nullptr;
        if (iid == IID_IACFMalloc && allocator_ != nullptr) {
            allocator_->addRef();
            *out = static_cast<IACFMalloc*>(allocator_);
            return ACF_OK;
        }
        if (iid == IID_IACFDefinitionFactory) {
            recorder_->addRef();
            *out = static_cast<IACFDefinitionFactory*>(recorder_);
            return ACF_OK;
        }
        return HostObject<IACFUnknown>::queryInterface(iid, out);
    }

private:
    ~HostRoot() override = default;
    CountingAllocator* allocator_;
    DefinitionRecorder* recorder_;
};

}  // namespace

EffectHost::EffectHost(PluginLibrary& library, bool withAllocator)
    : library_(library),
      allocator_(withAllocator ? new CountingAllocator : nullptr),
      recorder_(new DefinitionRecorder) {
    root_ = new HostRoot(allocator_, recorder_);
}

EffectHost::~EffectHost() {
    releaseComponents();
    if (started_) shutdown();
    root_->release();
    recorder_->release();
    if (allocator_ != nullptr) allocator_->release();
}

ACFRESULT EffectHost::startup() {
    const ACFRESULT result = library_.startup(root_);
    started_ = !acfFailed(result);
    return result;
}

ACFRESULT EffectHost::registerAll() {
    IACFPluginDefinition* plugin = nullptr;
    ACFRESULT result = library_.registerPlugin(root_, &plugin);
    if (acfFailed(result)) return result;
    registration_.plugin = DefinitionRecorder::recordOf(plugin);
    plugin->release();
    registration_.components.clear();
    for (uint32_t index = 0; index < 2; ++index) {
        IACFComponentDefinition* component = nullptr;
        result = library_.registerComponent(root_, index, &component);
        if (acfFailed(result)) return result;
        registration_.components.push_back(DefinitionRecorder::recordOf(component));
        component->release();
    }
    if (auto effect = registration_.component(kAVXDefType_Effect)) {
        parameters_ = std::make_unique<HostParameterSet>(*effect);
    }
    return ACF_OK;
}

ACFRESULT EffectHost::createComponent(const acfUID& componentType, const acfUID& iid, void** out) {
    auto definition = registration_.component(componentType);
    if (!definition) return ACF_E_UNEXPECTED;
    AcfPtr<IACFClassFactory> factory;
    ACFRESULT result = library_.getClassFactory(root_, &definition->classId, &IID_IACFClassFactory,
                                                factory.putVoid());
    if (acfFailed(result)) return result;
    return factory->createInstance(root_, nullptr, iid, out);
}

ACFRESULT EffectHost::createEffect() {
    ACFRESULT result = createComponent(kAVXDefType_Effect, IID_IAVXEffect, effect_.putVoid());
    if (acfFailed(result)) return result;
    return effect_->queryInterface(IID_IAVXTimeNeighborhood, neighborhood_.putVoid());
}

ACFRESULT EffectHost::createConfigurationComponent() {
    return createComponent(kAVXDefType_ModalUI, IID_IAVXModalUI, modalUI_.putVoid());
}

ACFRESULT EffectHost::beginClip(FrameSource* source) {
    endClip();
    *context_.put() = new HostEffectContext(parameters_.get(), source, checks_);
    return effect_->createInstanceData(context_.get(), nullptr, &instanceData_);
}

ACFRESULT EffectHost::renderFrame(int32_t frameNumber,
                                  const std::shared_ptr<HostFrameBuffer>& output,
                                  int32_t fieldMode) {
    AcfPtr<HostFrameContext> frameContext;
    *frameContext.put() = new HostFrameContext;
    frameContext->current = frameNumber;
    AcfPtr<HostRenderContext> renderContext;
    *renderContext.put() = new HostRenderContext;
    renderContext->fieldMode = fieldMode;
    AcfPtr<HostOutput> hostOutput;
    *hostOutput.put() = new HostOutput(output, checks_);
    const int64_t linesBefore = checks_->outputLineRequests.load();
    const ACFRESULT result =
        effect_->render(context_.get(), nullptr, instanceData_, frameContext.get(), nullptr,
                        renderContext.get(), hostOutput.get());
    lastRenderWroteOutput_ = checks_->outputLineRequests.load() > linesBefore;
    return result;
}

ACFRESULT EffectHost::neededRange(int32_t first, int32_t last, int32_t range[2]) {
    const int32_t outputRange[2] = {first, last};
    return neighborhood_->getNeededRange(context_.get(), outputRange, nullptr, nullptr, range);
}

ACFRESULT EffectHost::endClip() {
    ACFRESULT result = ACF_OK;
    if (instanceData_ != nullptr) {
        result = effect_->deleteInstanceData(context_.get(), nullptr, instanceData_);
        instanceData_ = nullptr;
    }
    context_.reset();
    return result;
}

void EffectHost::releaseComponents() {
    if (effect_) endClip();
    neighborhood_.reset();
    effect_.reset();
    modalUI_.reset();
}

ACFRESULT EffectHost::canUnloadNow() {
    return library_.canUnloadNow(root_);
}

ACFRESULT EffectHost::shutdown() {
    started_ = false;
    return library_.shutdown();
}

}  // namespace lumora
