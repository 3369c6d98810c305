/*
 * Declares the identifiers and abstract interfaces through which a plug-in describes itself to the
 * host. A definition object comes from IACFDefinitionFactory, chosen by a definition class and an
 * interface identifier, and is then filled through its initialize method and the inherited
 * setAttribute. Parameter and control definitions are built on their own and then attached to an
 * effect definition, while list items are attached to their list control. The header holds no
 * state: both sides have to agree on the identifier values and on the order of the virtual
 * methods, so neither can be changed on one side alone.
 */
#pragma once

#include "platform/acf/AcfBase.h"

// Definition objects: what a plug-in tells the host about itself, its
// components and the effect's parameters. The host creates them through its
// definition factory; the plug-in fills them in and hands them over.

namespace lumora {

// Interface identifiers, passed as the iid of createDefinition. The definition classes further
// down go in its other identifier argument; both have the type acfUID, so the compiler does not
// notice when they are swapped.
inline constexpr acfUID IID_IACFDefinition = {
    0x14a73031, 0xad87, 0x442d, {0xb9, 0xfd, 0xf4, 0x3a, 0x16, 0x39, 0xc3, 0xc9}};
inline constexpr acfUID IID_IACFPluginDefinition = {
    0xd2ea6557, 0x64cc, 0x4604, {0x96, 0x23, 0xa6, 0x34, 0x0c, 0x32, 0x03, 0xda}};
inline constexpr acfUID IID_IACFComponentDefinition = {
    0x03ecc06a, 0xe76c, 0x478b, {0x9b, 0x87, 0xd6, 0xfb, 0xd6, 0xe8, 0x0c, 0xac}};
inline constexpr acfUID IID_IAVXEffectDefinition = {
    0xf813cf98, 0x24ae, 0x4398, {0xb5, 0xf1, 0x35, 0xd6, 0xee, 0xdc, 0xfd, 0x2f}};
inline constexpr acfUID IID_IAVXParameterDefinition = {
    0x50604b54, 0x7cbe, 0x49ff, {0x85, 0x5b, 0x27, 0x86, 0xd1, 0x66, 0x0e, 0xcb}};
inline constexpr acfUID IID_IAVXControlDefinition = {
    0xe90a4c76, 0x6d02, 0x4f3a, {0x8d, 0x33, 0x0a, 0x3c, 0x04, 0x6d, 0x8d, 0xb5}};

// Definition classes the factory can create.
inline constexpr acfUID kACFDefClass_Plugin = {
    0x2934668c, 0xf42e, 0x4ebd, {0xad, 0x73, 0xc6, 0xa5, 0x26, 0x49, 0xd5, 0x39}};
inline constexpr acfUID kACFDefClass_Component = {
    0x230467c0, 0xe30d, 0x4884, {0x81, 0xa1, 0x41, 0xa2, 0x37, 0xd0, 0xa2, 0x78}};
inline constexpr acfUID kAVXDefClass_Effect = {
    0x1bf18dcb, 0x4fad, 0x4f26, {0xa5, 0x05, 0xf6, 0x4f, 0x71, 0x52, 0x47, 0xf6}};
inline constexpr acfUID kAVXDefClass_Parameter = {
    0x2adf2202, 0xfde9, 0x4d3a, {0x81, 0xad, 0xab, 0x8b, 0x50, 0x28, 0xdd, 0xa5}};
inline constexpr acfUID kAVXDefClass_Control = {
    0x3f182427, 0x15e2, 0x48ef, {0x8a, 0xc1, 0x14, 0xe9, 0xa8, 0xd3, 0x30, 0xa0}};

// Value types of attributes and parameters. Wide texts are zero-terminated
// UTF-16 when given with size -1; other types carry their size in bytes.
inline constexpr acfUID kACFType_WideText = {
    0xd44d00dd, 0x4ff2, 0x495b, {0xbb, 0xb1, 0x32, 0x6f, 0xee, 0xe5, 0xfd, 0x3c}};
// Goes with a pointer to a 32-bit integer and size 4. The value travels as a bare pointer, so the
// type and size given to setAttribute must describe what it really points to.
inline constexpr acfUID kACFType_Int32 = {
    0xeff7e807, 0x2e59, 0x4f8a, {0xa9, 0x88, 0x3e, 0x0e, 0xf6, 0x55, 0x03, 0xcd}};
inline constexpr acfUID kACFType_Double = {
    0x061343fb, 0x3ba4, 0x47e1, {0xb5, 0x27, 0xe4, 0x1d, 0x5e, 0xf8, 0x6c, 0xe7}};
inline constexpr acfUID kACFType_Boolean = {
    0xcfaa98b2, 0x719d, 0x4f09, {0xa6, 0x53, 0x73, 0xe7, 0xef, 0x58, 0x5a, 0x02}};
inline constexpr acfUID kACFType_UID = {
    0x1c7bf0a6, 0xc4e3, 0x45b2, {0xab, 0xa1, 0x36, 0xc0, 0xd1, 0x01, 0xc6, 0x5b}};
// Plain bytes have no terminator to search for, so their length is known only from the size passed
// along.
inline constexpr acfUID kACFType_Binary = {
    0x34688fc8, 0xa2ae, 0x421d, {0x9b, 0x97, 0x2a, 0xa9, 0x13, 0xc1, 0x99, 0x8a}};
inline constexpr acfUID kAVXType_DisplayStyle = {
    0xad8d01c1, 0xa725, 0x4ee7, {0xae, 0x79, 0x6a, 0xb4, 0xed, 0x06, 0xe2, 0x95}};

// Component types.
inline constexpr acfUID kAVXDefType_Effect = {
    0x41ef3105, 0xed28, 0x4fbf, {0xbd, 0xc8, 0xa5, 0x29, 0x8b, 0xd7, 0xc0, 0xf0}};
inline constexpr acfUID kAVXDefType_ModalUI = {
    0x0f557827, 0xc47b, 0x4ba3, {0x84, 0x5c, 0x5b, 0x0f, 0x27, 0x08, 0xcd, 0xac}};

// Attributes. The meaning of the effect's two host flags, its category text
// and the parameter display style is the host's business; the plug-in passes
// the values its registration prescribes.
inline constexpr acfUID kACFPluginAttr_Description = {
    0x20d2e096, 0xa9cb, 0x43b4, {0xab, 0x2c, 0x82, 0x35, 0xae, 0x23, 0xc8, 0x20}};
inline constexpr acfUID kAVXEffectAttr_Category = {
    0x0c59fdf7, 0x688b, 0x437e, {0x83, 0x33, 0x28, 0xd6, 0x88, 0x5c, 0x89, 0x27}};
inline constexpr acfUID kAVXEffectAttr_HostFlag1 = {
    0x0f1424d4, 0x1473, 0x49d7, {0xbd, 0x4f, 0x55, 0x5d, 0x72, 0x20, 0x35, 0x74}};
inline constexpr acfUID kAVXEffectAttr_HostFlag2 = {
    0xd53a83be, 0x412c, 0x4d37, {0x99, 0x5e, 0xbb, 0xbe, 0x5f, 0xb4, 0xdb, 0x74}};
inline constexpr acfUID kAVXEffectAttr_ModalUIComponent = {
    0x9fcc23e0, 0x2636, 0x436a, {0xaa, 0xcc, 0x3b, 0xb1, 0x22, 0x81, 0x87, 0x15}};
// Default, minimum and maximum have no place among the arguments of
// IAVXParameterDefinition::initialize; they are set afterwards with setAttribute, each with its
// own value type.
inline constexpr acfUID kAVXParamAttr_Default = {
    0xc681e4e2, 0x8d57, 0x459a, {0x95, 0x92, 0x20, 0x9d, 0xa0, 0x62, 0x6b, 0xdb}};
inline constexpr acfUID kAVXParamAttr_Minimum = {
    0xf9ccb371, 0x433f, 0x45f5, {0x9e, 0x48, 0x3b, 0xac, 0x5f, 0xfe, 0xc0, 0xdc}};
inline constexpr acfUID kAVXParamAttr_Maximum = {
    0x2989dbf1, 0x5fcb, 0x43ba, {0xb0, 0x7c, 0xbb, 0x4f, 0x5e, 0xdf, 0x65, 0x12}};
inline constexpr acfUID kAVXParamAttr_DisplayStyle = {
    0x90d2a776, 0x9d4c, 0x44da, {0x86, 0x7a, 0x79, 0xe3, 0x0f, 0xb7, 0xa2, 0x83}};
inline constexpr acfUID kAVXControlAttr_Value = {
    0x0b2a7b69, 0x067c, 0x4205, {0xad, 0xd0, 0x87, 0x4d, 0x86, 0xc2, 0x80, 0x7f}};

// Ports and control kinds.
inline constexpr acfUID kAVXPort_Input = {
    0xc7d5a628, 0x8b55, 0x4761, {0xae, 0xdb, 0xb1, 0xc5, 0x01, 0xa7, 0x6f, 0xbe}};
inline constexpr acfUID kAVXPort_Output = {
    0xd1e5f79a, 0x9de8, 0x4e5f, {0x85, 0x68, 0x8e, 0xc8, 0x45, 0xe4, 0xb5, 0x1b}};
inline constexpr acfUID kAVXControlKind_List = {
    0x300f9144, 0xcad7, 0x4a70, {0x88, 0xfa, 0x48, 0xbe, 0xcc, 0x60, 0xd5, 0x1a}};
// A list item is itself an IAVXControlDefinition; this kind, passed to initialize, tells it from
// the list that receives it through addItem.
inline constexpr acfUID kAVXControlKind_ListItem = {
    0xa9fabe21, 0x6e82, 0x46b4, {0x9b, 0x75, 0x64, 0x38, 0x1f, 0xd8, 0x1e, 0x36}};
inline constexpr acfUID kAVXControlKind_Slider = {
    0x53183121, 0xc27e, 0x4ce7, {0x95, 0xf1, 0x98, 0xec, 0x7b, 0x88, 0xa4, 0x9e}};
inline constexpr acfUID kAVXControlKind_CheckBox = {
    0xb1cb7228, 0x1b0d, 0x4b16, {0xba, 0x72, 0xb1, 0x30, 0x44, 0xa4, 0x7e, 0xe5}};

// Common base of the definition interfaces. Its method precedes theirs in the virtual table, so a
// virtual method added here would shift the slots of each derived interface and break calls
// between separately built binaries.
class IACFDefinition : public IACFUnknown {
public:
    // One setter serves every value type: attribute says what is set, and type says how the bytes
    // behind value are to be read. For a zero-terminated wide text the size is -1, not a character
    // count.
    virtual ACFRESULT setAttribute(const acfUID& attribute, const acfUID& type, const void* value,
                                   int32_t size) = 0;

protected:
    // Protected, so that code holding only an interface pointer cannot delete the object; the
    // implementing class decides how it ends. The other interfaces here follow the same rule.
    ~IACFDefinition() = default;
};

class IACFPluginDefinition : public IACFDefinition {
public:
    // Takes two version pairs, the plug-in's before the file name and the product's at the end.
    // They are plain integers of the same type, so a mix-up compiles silently.
    virtual ACFRESULT initialize(const acfUID& pluginId, uint32_t versionMajor,
                                 uint32_t versionMinor, const acfChar* fileName,
                                 const acfUID& manufacturerId, const acfChar* manufacturerName,
                                 uint32_t productMajor, uint32_t productMinor) = 0;

protected:
    ~IACFPluginDefinition() = default;
};

class IACFComponentDefinition : public IACFDefinition {
public:
    // Takes three identifiers of one type in a fixed order: the definition's own, the component
    // type and the class. Only the order of the arguments tells them apart.
    virtual ACFRESULT initialize(const acfUID& definitionId, const acfUID& componentType,
                                 uint32_t versionMajor, uint32_t versionMinor,
                                 const acfUID& classId, const acfChar* name) = 0;

protected:
    ~IACFComponentDefinition() = default;
};

class IAVXParameterDefinition : public IACFDefinition {
public:
    // Describes identity, texts and value type only. The four trailing integers have no meaning
    // declared here; range and default go through setAttribute.
    virtual ACFRESULT initialize(const acfUID& parameterId, const acfChar* name,
                                 const acfChar* description, const acfUID& valueType,
                                 int32_t reserved1, int32_t reserved2, int32_t reserved3,
                                 int32_t reserved4) = 0;

protected:
    ~IAVXParameterDefinition() = default;
};

// Describes a control apart from the parameter it edits. The two are linked twice: by parameterId
// in initialize and by passing both objects to addControl.
class IAVXControlDefinition : public IACFDefinition {
public:
    // parameterId names the parameter the control edits (null for list items).
    virtual ACFRESULT initialize(const acfUID& controlId, const acfUID& kind, const acfChar* name,
                                 const acfChar* description, const acfUID& parameterId) = 0;
    // Items of a list control, in display order.
    virtual ACFRESULT addItem(IAVXControlDefinition* item) = 0;

protected:
    ~IAVXControlDefinition() = default;
};

// Extends the component definition, so an effect definition can be passed wherever an
// IACFComponentDefinition is expected, as in the output of the component registration function.
// Its own methods come after the inherited initialize and setAttribute.
class IAVXEffectDefinition : public IACFComponentDefinition {
public:
    virtual ACFRESULT addPort(const acfUID& port, const acfChar* name, int32_t value) = 0;
    virtual ACFRESULT declareCapability(int32_t a, int32_t b, int32_t c) = 0;
    // A parameter the host keeps without showing it.
    virtual ACFRESULT addParameter(IAVXParameterDefinition* parameter) = 0;
    // A parameter the host shows through its control.
    virtual ACFRESULT addControl(IAVXControlDefinition* control,
                                 IAVXParameterDefinition* parameter) = 0;

protected:
    ~IAVXEffectDefinition() = default;
};

// The host's factory of definition objects, found through the host object.
class IACFDefinitionFactory : public IACFUnknown {
public:
    // The object comes back through an untyped pointer, so iid must name the very interface the
    // caller then uses it as; otherwise calls land in the wrong virtual table slots without any
    // compiler warning.
    virtual ACFRESULT createDefinition(const acfUID& definitionClass, IACFUnknown* outer,
                                       const acfUID& iid, void** out) = 0;

protected:
    ~IACFDefinitionFactory() = default;
};

}  // namespace lumora
