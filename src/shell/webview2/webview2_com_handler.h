// A WebView2 completion or event handler made from a callable: the COM object that WebView2 calls
// back, counting its references, forwarding Invoke(sender_or_error, args) to the callable.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

namespace quorvane::shell::webview2 {

namespace detail {
template <class Method>
struct InvokeArgs;
template <class C, class A, class B>
struct InvokeArgs<HRESULT (C::*)(A, B)> {
    using First = A;
    using Second = B;
};
}  // namespace detail

template <class Interface, class Fn>
class WebView2ComHandler final : public Interface {
    using Args = detail::InvokeArgs<decltype(&Interface::Invoke)>;

  public:
    WebView2ComHandler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(typename Args::First first, typename Args::Second second) override {
        return fn_(first, second);
    }

  private:
    const IID& iid_;
    Fn fn_;
    std::atomic<ULONG> refs_{1};
};

// A new handler with one reference, which the caller hands over (Attach) or releases after the
// registration call has taken its own.
template <class Interface, class Fn>
Interface* make_handler(const IID& iid, Fn fn) {
    return new WebView2ComHandler<Interface, Fn>(iid, std::move(fn));
}

}  // namespace quorvane::shell::webview2
