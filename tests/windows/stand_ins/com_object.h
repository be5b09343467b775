// The reference counting and interface lookup of a stand-in's COM object. An object derives from
// ComObject<Interface>, whose base implements every method of the interface as not implemented
// (unimplemented.py), and overrides what it implements; a request for an interface it does not
// offer is a fault.
#pragma once

#include <windows.h>

#include <fmt/format.h>

#include <atomic>

#include "stand_ins/stand_in_log.h"

namespace quorvane::stand_in {

// Specialized for each interface by the stand-in's generated header.
template <class Interface>
class Unimplemented;

template <class Interface>
class ComObject : public Unimplemented<Interface> {
  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || offers(riid)) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        fault(fmt::format("E_NOINTERFACE: the stand-in's {} offers no interface {}", object_name(), iid_text(riid)));
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    // Whether the object answers `riid` (its interface and the interfaces that one derives from).
    [[nodiscard]] virtual bool offers(REFIID riid) const = 0;
    // The object's name in the log ("ICoreWebView2Controller").
    [[nodiscard]] virtual const char* object_name() const = 0;

  private:
    std::atomic<ULONG> refs_{1};
};

// Hands out a new reference through an out parameter, as COM getters do.
template <class T, class U>
HRESULT hand_out(T* object, U** out) {
    if (out == nullptr) return E_POINTER;
    *out = object;
    if (object != nullptr) object->AddRef();
    return S_OK;
}

}  // namespace quorvane::stand_in
