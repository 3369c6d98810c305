#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/acf/AcfBase.h"

// The component kit: the reference-counted component base with its private
// unknown, the class factory around a creation function, an owning interface
// reference, and the convention that turns failing host calls into thrown
// result codes.

namespace lumora {

// Throws the code of a failing host call as a 32-bit integer.
inline void acfCheck(ACFRESULT result) {
    if (acfFailed(result)) throw static_cast<int32_t>(result);
}

// Runs an entry point's body: a thrown result code comes back as it is,
// anything else as ACF_E_UNEXPECTED.
template <class Body>
ACFRESULT acfGuard(Body&& body) {
    try {
        return body();
    } catch (int32_t code) {
        return code;
    } catch (...) {
        return ACF_E_UNEXPECTED;
    }
}

// Owns one reference to an interface.
template <class T>
class AcfPtr {
public:
    AcfPtr() = default;
    ~AcfPtr() { reset(); }
    AcfPtr(const AcfPtr&) = delete;
    AcfPtr& operator=(const AcfPtr&) = delete;
    AcfPtr(AcfPtr&& other) noexcept : p_(other.detach()) {}
    AcfPtr& operator=(AcfPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.detach();
        }
        return *this;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    // Drops the held reference and hands out the slot for a call that
    // returns a new one.
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    void reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->release();
    }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// As acfCheck; a call that succeeded without an interface throws
// ACF_E_POINTER. The holder is taken by reference because arguments are
// evaluated in no fixed order: a pointer read in the same call could be read
// before the call that fills it.
template <class T>
void acfCheck(ACFRESULT result, const AcfPtr<T>& interface) {
    acfCheck(result);
    if (!interface) throw static_cast<int32_t>(ACF_E_POINTER);
}

// As above for an interface already read from the call's out argument. Never
// write acfCheck(call(&p), p) with a plain pointer: p may be read before the
// call fills it.
inline void acfCheck(ACFRESULT result, const void* interface) {
    acfCheck(result);
    if (interface == nullptr) throw static_cast<int32_t>(ACF_E_POINTER);
}

// Reference-counted base of every component object. The private unknown
// answers for the object itself; the outer unknown (the aggregating object,
// or the private unknown when there is none) receives the reference counting
// of all faces. Live objects are counted so that the library knows when it
// may be unloaded.
class CACFUnknown {
public:
    explicit CACFUnknown(IACFUnknown* outer = nullptr)
        : privateUnknown_(this), outer_(outer != nullptr ? outer : &privateUnknown_) {
        liveObjects().fetch_add(1);
    }
    virtual ~CACFUnknown() { liveObjects().fetch_sub(1); }
    CACFUnknown(const CACFUnknown&) = delete;
    CACFUnknown& operator=(const CACFUnknown&) = delete;

    // Called once by the creation function with the host object.
    virtual ACFRESULT initializeComponent(IACFUnknown* host) { return ACF_OK; }

    // Non-delegating query; the base answers only the unknown itself.
    virtual ACFRESULT internalQueryInterface(const acfUID& iid, void** out) {
        if (out == nullptr) return ACF_E_INVALIDARG;
        if (iid == IID_IACFUnknown) {
            *out = &privateUnknown_;
            internalAddRef();
            return ACF_OK;
        }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }
    uint32_t internalAddRef() { return references_.fetch_add(1) + 1; }
    uint32_t internalRelease() {
        const uint32_t left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    IACFUnknown* outerUnknown() const { return outer_; }
    IACFUnknown* privateUnknown() { return &privateUnknown_; }

    static int32_t liveObjectCount() { return liveObjects().load(); }

private:
    class PrivateUnknown final : public IACFUnknown {
    public:
        explicit PrivateUnknown(CACFUnknown* owner) : owner_(owner) {}
        ACFRESULT queryInterface(const acfUID& iid, void** out) override {
            return owner_->internalQueryInterface(iid, out);
        }
        uint32_t addRef() override { return owner_->internalAddRef(); }
        uint32_t release() override { return owner_->internalRelease(); }

    private:
        CACFUnknown* owner_;
    };

    static std::atomic<int32_t>& liveObjects() {
        static std::atomic<int32_t> count{0};
        return count;
    }

    PrivateUnknown privateUnknown_;
    IACFUnknown* outer_;
    std::atomic<uint32_t> references_{0};
};

using ACFCreateInstanceFn = ACFRESULT (*)(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                                          void** out);

// Class factory of the kit: builds objects with its creation function.
class CACFClassFactory final : public CACFUnknown, public IACFClassFactory {
public:
    explicit CACFClassFactory(ACFCreateInstanceFn create) : create_(create) {}

    ACFRESULT queryInterface(const acfUID& iid, void** out) override {
        return outerUnknown()->queryInterface(iid, out);
    }
    uint32_t addRef() override { return outerUnknown()->addRef(); }
    uint32_t release() override { return outerUnknown()->release(); }

    ACFRESULT internalQueryInterface(const acfUID& iid, void** out) override {
        if (out == nullptr) return ACF_E_INVALIDARG;
        if (iid == IID_IACFClassFactory) {
            *out = static_cast<IACFClassFactory*>(this);
            addRef();
            return ACF_OK;
        }
        return CACFUnknown::internalQueryInterface(iid, out);
    }

    ACFRESULT createInstance(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid,
                             void** out) override {
        if (out == nullptr) return ACF_E_POINTER;
        *out = nullptr;
        return create_(host, outer, iid, out);
    }

private:
    ACFCreateInstanceFn create_;
};

}  // namespace lumora
