#include <new>

#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AcfEntryPoints.h"
#include "plugin/ComponentIds.h"
#include "plugin/HostAllocatorHook.h"
#include "plugin/LMFilter.h"
#include "plugin/LMModalUI.h"
#include "plugin/PluginRegistration.h"

// The six functions the host calls the library by. They are the library's
// only exported symbols.

namespace lumora {

namespace {

// Present between start-up and shutdown.
char* startupToken = nullptr;

constexpr uint32_t kEffectComponent = 0;
constexpr uint32_t kConfigurationComponent = 1;

AcfPtr<IACFDefinitionFactory> definitionFactory(IACFUnknown* host) {
    AcfPtr<IACFDefinitionFactory> factory;
    acfCheck(host->queryInterface(IID_IACFDefinitionFactory, factory.putVoid()), factory);
    return factory;
}

ACFCreateInstanceFn creationFunction(const acfUID& classId) {
    if (classId == kReduceNoiseEffectClassId) return &LMFilter::create;
    if (classId == kConfigureComponentClassId) return &LMModalUI::create;
    return nullptr;
}

}  // namespace

LUMORA_ACF_EXPORT ACFRESULT ACFStartup(IACFUnknown* host) {
    if (host == nullptr) return ACF_E_INVALIDARG;
    return acfGuard([&] {
        delete startupToken;
        startupToken = new char(0);
        holdHostAllocator(host);
        return ACF_OK;
    });
}

LUMORA_ACF_EXPORT ACFRESULT ACFShutdown() {
    if (startupToken == nullptr) return ACF_OK;
    releaseHostAllocator();
    delete startupToken;
    startupToken = nullptr;
    return ACF_OK;
}

LUMORA_ACF_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* host,
                                              IACFPluginDefinition** definition) {
    if (host == nullptr || definition == nullptr) return ACF_E_POINTER;
    *definition = nullptr;
    return acfGuard([&] {
        *definition = definePlugin(definitionFactory(host).get()).detach();
        return ACF_OK;
    });
}

LUMORA_ACF_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown* host, uint32_t index,
                                                 IACFComponentDefinition** definition) {
    if (index > kConfigurationComponent) return ACF_E_INVALIDARG;
    if (host == nullptr || definition == nullptr) return ACF_E_POINTER;
    *definition = nullptr;
    return acfGuard([&] {
        AcfPtr<IACFDefinitionFactory> factory = definitionFactory(host);
        *definition = index == kEffectComponent
                          ? defineEffect(factory.get()).detach()
                          : defineConfigurationComponent(factory.get()).detach();
        return ACF_OK;
    });
}

LUMORA_ACF_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfUID* classId,
                                               const acfUID* iid, void** factory) {
    if (host == nullptr || factory == nullptr || classId == nullptr || iid == nullptr) {
        return ACF_E_POINTER;
    }
    *factory = nullptr;
    const ACFCreateInstanceFn create = creationFunction(*classId);
    if (create == nullptr) return ACF_CLASS_E_CLASSNOTAVAILABLE;
    auto* classFactory = new (std::nothrow) CACFClassFactory(create);
    if (classFactory == nullptr) return ACF_E_OUTOFMEMORY;
    classFactory->internalAddRef();
    const ACFRESULT result = classFactory->internalQueryInterface(*iid, factory);
    classFactory->internalRelease();
    return result;
}

// While any component object or class factory lives the library must stay.
LUMORA_ACF_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown* host) {
    if (host == nullptr) return ACF_E_POINTER;
    return CACFUnknown::liveObjectCount() != 0 ? ACF_E_FAIL : ACF_OK;
}

}  // namespace lumora
