#include "plugin/PluginRegistration.h"

#include <cstdint>

#include "engine/foundation/Malloc.h"
#include "platform/acf/AvxEffect.h"
#include "plugin/ComponentIds.h"
#include "plugin/EffectParameters.h"

namespace lumora {

namespace {

constexpr uint32_t kVersionMajor = 3;
constexpr uint32_t kVersionMinor = 6;
constexpr int32_t kZeroTerminated = -1;

constexpr const acfChar* kRadiusDescription =
    u"Radius determines the number of consequent frames used for temporal filtration: higher "
    u"values -> more agressive temporal filtration, lower values -> less agressive temporal "
    u"filtration";
constexpr const acfChar* kThresholdDescription =
    u"Threshold determines how sensitive this filter is to changes in consequent frames: higher "
    u"values -> more agressive filtration, less attention to changes, lower values -> less "
    u"aggressive filtration, better preserving changes";
constexpr const acfChar* kAdaptiveDescription =
    u"Automatically adjust the noise filter to the changing noise in the video clip";

template <class T>
AcfPtr<T> createDefinition(IACFDefinitionFactory* factory, const acfUID& definitionClass,
                           const acfUID& iid) {
    AcfPtr<T> definition;
    acfCheck(factory->createDefinition(definitionClass, nullptr, iid, definition.putVoid()),
             definition);
    return definition;
}

template <class T>
void setValue(IACFDefinition* definition, const acfUID& attribute, const acfUID& type,
              const T& value) {
    acfCheck(definition->setAttribute(attribute, type, &value, int32_t(sizeof value)));
}

void setText(IACFDefinition* definition, const acfUID& attribute, const acfChar* text) {
    acfCheck(definition->setAttribute(attribute, kACFType_WideText, text, kZeroTerminated));
}

AcfPtr<IAVXParameterDefinition> createParameter(IACFDefinitionFactory* factory, const acfUID& id,
                                                const acfChar* name, const acfChar* description,
                                                const acfUID& type) {
    auto parameter = createDefinition<IAVXParameterDefinition>(factory, kAVXDefClass_Parameter,
                                                               IID_IAVXParameterDefinition);
    acfCheck(parameter->initialize(id, name, description, type, 0, 0, 0, 0));
    return parameter;
}

template <class T>
void setRange(IAVXParameterDefinition* parameter, const acfUID& type, T defaultValue, T minimum,
              T maximum) {
    setValue(parameter, kAVXParamAttr_Default, type, defaultValue);
    setValue(parameter, kAVXParamAttr_Minimum, type, minimum);
    setValue(parameter, kAVXParamAttr_Maximum, type, maximum);
}

AcfPtr<IAVXControlDefinition> createControl(IACFDefinitionFactory* factory, const acfUID& id,
                                            const acfUID& kind, const acfChar* name,
                                            const acfChar* description, const acfUID& parameterId) {
    auto control = createDefinition<IAVXControlDefinition>(factory, kAVXDefClass_Control,
                                                           IID_IAVXControlDefinition);
    acfCheck(control->initialize(id, kind, name, description, parameterId));
    return control;
}

// The default block goes through the engine's allocator and is freed once
// the host has its copy.
void addPrivateData(IACFDefinitionFactory* factory, IAVXEffectDefinition* effect) {
    auto parameter = createParameter(factory, kPrivateDataParameterId, u"PrivateData",
                                     u"PrivateData parameter", kACFType_Binary);
    uint8_t* block = static_cast<uint8_t*>(Malloc(kPrivateDataSize, 0));
    fillDefaultPrivateData(block);
    const ACFRESULT result = parameter->setAttribute(kAVXParamAttr_Default, kACFType_Binary, block,
                                                     int32_t(kPrivateDataSize));
    Free(block);
    acfCheck(result);
    acfCheck(effect->addParameter(parameter.get()));
}

void addListItem(IACFDefinitionFactory* factory, IAVXControlDefinition* list, const acfUID& id,
                 const acfChar* name, const acfChar* description, int32_t value) {
    auto item =
        createControl(factory, id, kAVXControlKind_ListItem, name, description, kACFNullUID);
    setValue(item.get(), kAVXControlAttr_Value, kACFType_Int32, value);
    acfCheck(list->addItem(item.get()));
}

void addVideoScanType(IACFDefinitionFactory* factory, IAVXEffectDefinition* effect) {
    auto parameter = createParameter(factory, kVideoScanTypeParameterId, u"Video Scan Type",
                                     u"list value", kACFType_Int32);
    setRange<int32_t>(parameter.get(), kACFType_Int32, 0, 0, 1);
    auto list =
        createControl(factory, kVideoScanTypeControlId, kAVXControlKind_List, u"Video Scan Type",
                      u"Select video scan type", kVideoScanTypeParameterId);
    addListItem(factory, list.get(), kProgressiveItemId, u"Progressive",
                u"Select this scan type for video clips with full frame (progressive) encoding", 0);
    addListItem(factory, list.get(), kInterlacedItemId, u"Interlaced",
                u"Select this scan type for video clips with separate field (interlaced) encoding",
                1);
    acfCheck(effect->addControl(list.get(), parameter.get()));
}

void addTemporalRadius(IACFDefinitionFactory* factory, IAVXEffectDefinition* effect) {
    auto parameter = createParameter(factory, kTemporalRadiusParameterId, u"Temporal Radius",
                                     kRadiusDescription, kACFType_Int32);
    setRange<int32_t>(parameter.get(), kACFType_Int32, 1, 0, kMaxTemporalRadius);
    auto slider = createControl(factory, kTemporalRadiusControlId, kAVXControlKind_Slider,
                                u"Temporal Radius", kRadiusDescription, kTemporalRadiusParameterId);
    acfCheck(effect->addControl(slider.get(), parameter.get()));
}

void addTemporalThreshold(IACFDefinitionFactory* factory, IAVXEffectDefinition* effect) {
    auto parameter = createParameter(factory, kTemporalThresholdParameterId, u"Temporal Threshold",
                                     kThresholdDescription, kACFType_Double);
    setValue<int32_t>(parameter.get(), kAVXParamAttr_DisplayStyle, kAVXType_DisplayStyle, 0);
    setRange<double>(parameter.get(), kACFType_Double, 0.0, -100.0, 150.0);
    auto slider =
        createControl(factory, kTemporalThresholdControlId, kAVXControlKind_Slider,
                      u"Temporal Threshold", kThresholdDescription, kTemporalThresholdParameterId);
    acfCheck(effect->addControl(slider.get(), parameter.get()));
}

void addAdaptiveFiltration(IACFDefinitionFactory* factory, IAVXEffectDefinition* effect) {
    auto parameter =
        createParameter(factory, kAdaptiveFiltrationParameterId, u"Adaptive Filtration",
                        kAdaptiveDescription, kACFType_Boolean);
    setValue<int32_t>(parameter.get(), kAVXParamAttr_Default, kACFType_Boolean, 0);
    auto checkBox =
        createControl(factory, kAdaptiveFiltrationControlId, kAVXControlKind_CheckBox,
                      u"Adaptive Filtration", kAdaptiveDescription, kAdaptiveFiltrationParameterId);
    acfCheck(effect->addControl(checkBox.get(), parameter.get()));
}

}  // namespace

AcfPtr<IACFPluginDefinition> definePlugin(IACFDefinitionFactory* factory) {
    auto plugin = createDefinition<IACFPluginDefinition>(factory, kACFDefClass_Plugin,
                                                         IID_IACFPluginDefinition);
    acfCheck(plugin->initialize(kLumoraPluginId, kVersionMajor, kVersionMinor, u"Lumora.avx",
                                kKorvaneManufacturerId, u"Korvane", 2, 1));
    setText(plugin.get(), kACFPluginAttr_Description,
            u"Lumora plugin that implements the Noise Reduction");
    return plugin;
}

AcfPtr<IACFComponentDefinition> defineEffect(IACFDefinitionFactory* factory) {
    auto effect = createDefinition<IAVXEffectDefinition>(factory, kAVXDefClass_Effect,
                                                         IID_IAVXEffectDefinition);
    acfCheck(effect->initialize(kReduceNoiseEffectId, kAVXDefType_Effect, kVersionMajor,
                                kVersionMinor, kReduceNoiseEffectClassId, u"Reduce Noise"));
    setText(effect.get(), kAVXEffectAttr_Category, u"Lumora");
    acfCheck(effect->addPort(kAVXPort_Input, u"Input", 0));
    acfCheck(effect->addPort(kAVXPort_Output, u"Output", 0));
    acfCheck(effect->declareCapability(3, 1, 0));
    acfCheck(effect->declareCapability(4, 1, 0));
    setValue<int32_t>(effect.get(), kAVXEffectAttr_HostFlag1, kACFType_Boolean, 1);
    setValue<int32_t>(effect.get(), kAVXEffectAttr_HostFlag2, kACFType_Boolean, 1);
    setValue(effect.get(), kAVXEffectAttr_ModalUIComponent, kACFType_UID, kConfigureComponentId);
    addPrivateData(factory, effect.get());
    addVideoScanType(factory, effect.get());
    addTemporalRadius(factory, effect.get());
    addTemporalThreshold(factory, effect.get());
    addAdaptiveFiltration(factory, effect.get());
    AcfPtr<IACFComponentDefinition> definition;
    *definition.put() = effect.detach();
    return definition;
}

AcfPtr<IACFComponentDefinition> defineConfigurationComponent(IACFDefinitionFactory* factory) {
    auto component = createDefinition<IACFComponentDefinition>(factory, kACFDefClass_Component,
                                                               IID_IACFComponentDefinition);
    acfCheck(component->initialize(kConfigureComponentId, kAVXDefType_ModalUI, kVersionMajor,
                                   kVersionMinor, kConfigureComponentClassId, u"Configure..."));
    return component;
}

}  // namespace lumora
