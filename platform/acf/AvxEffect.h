#pragma once

#include "platform/acf/AcfBase.h"

// The host's video effect interfaces: the contexts and frames the host hands
// to an effect, and the faces an effect component shows the host.

namespace lumora {

inline constexpr acfUID IID_IAVXEffect = {
    0xa7af4422, 0x6ee6, 0x4cf6, {0xac, 0x20, 0xb3, 0xad, 0xfb, 0x8d, 0x63, 0x9c}};
inline constexpr acfUID IID_IAVXTimeNeighborhood = {
    0x0f54cd29, 0x26ba, 0x45c0, {0x8a, 0x24, 0xb7, 0x64, 0xfe, 0xcd, 0x77, 0x25}};
inline constexpr acfUID IID_IAVXModalUI = {
    0xe736a5da, 0xcb3a, 0x4a3e, {0x99, 0x8d, 0xec, 0xc6, 0xe1, 0x66, 0xaa, 0x24}};

// Pixel formats. Host frames hold interleaved pixels of four components.
constexpr int32_t kAVXColorSpace_RGB = 2;
constexpr int32_t kAVXComponentType_UCHAR = 1;
constexpr int32_t kAVXComponentType_SHORT_2_14 = 3;  // signed, 1.0 = 16384

// Field types of a frame: 1 to 3 are whole frames, 4 and 6 first fields, 5
// and 7 second fields.
constexpr int32_t kAVXFieldType_Frame = 1;
constexpr int32_t kAVXFieldType_FrameFields = 2;
constexpr int32_t kAVXFieldType_FrameFieldsAlt = 3;
constexpr int32_t kAVXFieldType_Field1 = 4;
constexpr int32_t kAVXFieldType_Field2 = 5;
constexpr int32_t kAVXFieldType_Field1Alt = 6;
constexpr int32_t kAVXFieldType_Field2Alt = 7;
// Field layout of a frame of type 2 or 3 whose lines interleave two fields.
constexpr int32_t kAVXFieldLayout_Interleaved = 3;
// Field order: the odd lines hold the earlier field.
constexpr int32_t kAVXFieldOrder_UpperFirst = 1;
constexpr int32_t kAVXFieldOrder_LowerFirst = 2;

class IAVXPixelFormat : public IACFUnknown {
public:
    virtual ACFRESULT getColorSpace(int32_t* colorSpace) = 0;
    virtual ACFRESULT getComponentType(int32_t* componentType) = 0;
    virtual ACFRESULT getComponentCount(int32_t* count) = 0;
    // Index 0..3 of the component within the pixel.
    virtual ACFRESULT getComponentPosition(int32_t component, int32_t* position) = 0;

protected:
    ~IAVXPixelFormat() = default;
};

class IAVXFrame : public IACFUnknown {
public:
    virtual ACFRESULT getFieldType(int32_t* fieldType) = 0;
    virtual ACFRESULT getFieldLayout(int32_t* layout) = 0;
    virtual ACFRESULT getFieldOrder(int32_t* order) = 0;
    virtual ACFRESULT getWidth(int32_t* width) = 0;
    virtual ACFRESULT getHeight(int32_t* height) = 0;
    virtual ACFRESULT getPixelFormat(IAVXPixelFormat** format) = 0;
    // Address of the first pixel of line 0..height-1.
    virtual ACFRESULT getLineAddress(int32_t line, void** address) = 0;

protected:
    ~IAVXFrame() = default;
};

// An effect input: the clip the effect is applied to.
class IAVXInput : public IACFUnknown {
public:
    virtual ACFRESULT getFrame(int32_t frameNumber, int32_t fieldMode, int32_t outputFieldType,
                               IAVXFrame** frame) = 0;

protected:
    ~IAVXInput() = default;
};

// A parameter value held by the host.
class IAVXParameter : public IACFUnknown {
public:
    virtual ACFRESULT getValue(const acfUID& type, void* value, uint32_t size) = 0;
    virtual ACFRESULT setValue(const acfUID& type, const void* value, uint32_t size) = 0;

protected:
    ~IAVXParameter() = default;
};

class IAVXEffectContext : public IACFUnknown {
public:
    virtual ACFRESULT getParameter(const acfUID& parameterId, IAVXParameter** parameter) = 0;
    virtual ACFRESULT getFrameCount(int32_t* count) = 0;
    // *abort non-zero: the host wants the running render stopped.
    virtual ACFRESULT isAbortRequested(int32_t* abort) = 0;
    virtual ACFRESULT getInput(uint32_t index, IAVXInput** input) = 0;

protected:
    ~IAVXEffectContext() = default;
};

class IAVXFrameContext : public IACFUnknown {
public:
    virtual ACFRESULT getCurrentFrame(int32_t* frameNumber) = 0;

protected:
    ~IAVXFrameContext() = default;
};

class IAVXRenderContext : public IACFUnknown {
public:
    virtual ACFRESULT getFieldMode(int32_t* fieldMode) = 0;

protected:
    ~IAVXRenderContext() = default;
};

class IAVXOutput : public IACFUnknown {
public:
    virtual ACFRESULT getFrame(uint32_t index, IAVXFrame** frame) = 0;

protected:
    ~IAVXOutput() = default;
};

// The effect face. Instance data is the effect's own per-use state, opaque
// to the host, which keeps it between createInstanceData and
// deleteInstanceData. Operations without a role for this effect answer
// fixed values.
class IAVXEffect : public IACFUnknown {
public:
    virtual ACFRESULT getCapabilities(IAVXEffectContext* context, int32_t* flags) = 0;
    virtual ACFRESULT beginSession(IAVXEffectContext* context) = 0;
    virtual ACFRESULT endSession(IAVXEffectContext* context) = 0;
    virtual ACFRESULT createInstanceData(IAVXEffectContext* context, IACFUnknown* reserved,
                                         void** instanceData) = 0;
    virtual ACFRESULT updateInstanceData(IAVXEffectContext* context, void* instanceData) = 0;
    virtual ACFRESULT render(IAVXEffectContext* context, IACFUnknown* reserved1, void* instanceData,
                             IAVXFrameContext* frameContext, IACFUnknown* reserved2,
                             IAVXRenderContext* renderContext, IAVXOutput* output) = 0;
    virtual ACFRESULT renderFinished(IAVXEffectContext* context, void* instanceData) = 0;
    virtual ACFRESULT deleteInstanceData(IAVXEffectContext* context, IACFUnknown* reserved,
                                         void* instanceData) = 0;
    virtual ACFRESULT parametersChanged(IAVXEffectContext* context) = 0;

protected:
    ~IAVXEffect() = default;
};

// Which input frames the rendering of a range of output frames needs.
class IAVXTimeNeighborhood : public IACFUnknown {
public:
    virtual int32_t neighborhoodKind() = 0;
    virtual ACFRESULT getNeededRange(IAVXEffectContext* context, const int32_t outputRange[2],
                                     IACFUnknown* reserved1, IACFUnknown* reserved2,
                                     int32_t inputRange[2]) = 0;
    virtual ACFRESULT getProducedRange(IAVXEffectContext* context, const int32_t inputRange[2],
                                       int32_t outputRange[2]) = 0;

protected:
    ~IAVXTimeNeighborhood() = default;
};

// A component the host runs when the user asks to configure the effect.
class IAVXModalUI : public IACFUnknown {
public:
    virtual ACFRESULT doModal(IAVXEffectContext* context, IAVXFrameContext* frameContext,
                              IAVXRenderContext* renderContext) = 0;

protected:
    ~IAVXModalUI() = default;
};

}  // namespace lumora
