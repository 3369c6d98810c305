#pragma once

#include <cstdint>
#include <cstring>

// The host's component framework as this library and the stand-in host see
// it: result codes, 16-byte identifiers and the reference-counted unknown.
// The identifier values are this code base's own and must never change,
// because hosts store projects by them.

namespace lumora {

using ACFRESULT = int32_t;
using acfChar = char16_t;  // wide text: UTF-16 on every platform

constexpr ACFRESULT ACF_OK = 0;
// Success that did less than asked; hosts treat it as success.
constexpr ACFRESULT ACF_S_FALSE = 1;
constexpr ACFRESULT ACF_E_NOTIMPL = static_cast<ACFRESULT>(0x80000001u);
constexpr ACFRESULT ACF_E_OUTOFMEMORY = static_cast<ACFRESULT>(0x80000002u);
constexpr ACFRESULT ACF_E_INVALIDARG = static_cast<ACFRESULT>(0x80000003u);
constexpr ACFRESULT ACF_E_NOINTERFACE = static_cast<ACFRESULT>(0x80000004u);
constexpr ACFRESULT ACF_E_POINTER = static_cast<ACFRESULT>(0x80000005u);
constexpr ACFRESULT ACF_E_FAIL = static_cast<ACFRESULT>(0x80000008u);
constexpr ACFRESULT ACF_E_UNEXPECTED = static_cast<ACFRESULT>(0x8000FFFFu);
constexpr ACFRESULT ACF_CLASS_E_CLASSNOTAVAILABLE = static_cast<ACFRESULT>(0x80040111u);

constexpr bool acfFailed(ACFRESULT result) {
    return result < 0;
}

struct acfUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(acfUID) == 16, "identifiers are stored as 16 bytes");

inline bool operator==(const acfUID& a, const acfUID& b) {
    return std::memcmp(&a, &b, sizeof(acfUID)) == 0;
}
inline bool operator!=(const acfUID& a, const acfUID& b) {
    return !(a == b);
}

inline constexpr acfUID kACFNullUID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr acfUID IID_IACFUnknown = {
    0x4858f561, 0x539a, 0x403b, {0x9c, 0x8c, 0x94, 0xb8, 0xbe, 0x36, 0x3c, 0xae}};
inline constexpr acfUID IID_IACFClassFactory = {
    0xff56469d, 0x262f, 0x47c1, {0x9f, 0x59, 0x68, 0x55, 0x69, 0x56, 0x4d, 0x5b}};
inline constexpr acfUID IID_IACFMalloc = {
    0x164cee7a, 0xc148, 0x4dbd, {0xa4, 0x12, 0xe2, 0x52, 0x2c, 0xe7, 0xef, 0xf4}};
inline constexpr acfUID IID_IACFDefinitionFactory = {
    0x33d4ceb6, 0x4b07, 0x4d76, {0x93, 0x5c, 0x8f, 0x41, 0x72, 0x8d, 0xd4, 0x1b}};

// Every interface starts with these three operations. Objects are released,
// never deleted, through an interface.
class IACFUnknown {
public:
    // On success *out holds the interface with a reference taken.
    virtual ACFRESULT queryInterface(const acfUID& iid, void** out) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;

protected:
    ~IACFUnknown() = default;
};

// The host's memory allocator.
class IACFMalloc : public IACFUnknown {
public:
    // A block of at least size bytes, or null.
    virtual void* alloc(uint64_t size) = 0;
    virtual void free(void* block) = 0;

protected:
    ~IACFMalloc() = default;
};

// Builds component objects for the host.
class IACFClassFactory : public IACFUnknown {
public:
    virtual ACFRESULT createInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                     void** out) = 0;

protected:
    ~IACFClassFactory() = default;
};

}  // namespace lumora
