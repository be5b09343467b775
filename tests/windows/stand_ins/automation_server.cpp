// The stand-in UI Automation server, for the Windows tests only: an in-process COM server that a
// test registers in its Wine prefix under CUIAutomation's class id (Wine 8 has none), answering
// ElementFromPoint and the raw view's walk from the scripted tree (automation_tree.h) with the
// element properties the program reads. Every other method of those interfaces fails loudly.
#include <windows.h>

#include <initguid.h>
#include <oleauto.h>
#include <uiautomationclient.h>

#include <fmt/format.h>

#include <memory>

#include "stand_ins/automation_tree.h"
#include "stand_ins/automation_unimplemented.h"
#include "stand_ins/com_object.h"
#include "stand_ins/stand_in_log.h"
#include "test_files.h"

using namespace quorvane::stand_in;
using namespace quorvane::stand_in::automation;

namespace {

// Counts the live Element, Walker and Automation objects: their constructors add one, their
// destructors take one away, and DllCanUnloadNow reads it. A new COM class here has to do the
// same, or the DLL could be unloaded under its objects.
std::atomic<long> objects{0};

// The caller owns the returned BSTR and frees it with SysFreeString. Null means the allocation
// failed; an empty text still gives a non-null BSTR.
BSTR bstr(std::string_view utf8) { return ::SysAllocString(wide(utf8).c_str()); }

// One node of the scripted tree as the client sees it: an index plus a share of the tree, so an
// element stays usable after the Automation or Walker that made it is released. Each lookup makes
// a new Element, so two pointers to the same node differ and only the node index tells that they
// are equal.
class Element final : public ComObject<IUIAutomationElement> {
  public:
    Element(std::shared_ptr<const Tree> tree, std::size_t node) : tree_(std::move(tree)), node_(node) { ++objects; }
    ~Element() override { --objects; }

    [[nodiscard]] std::size_t node() const { return node_; }
    [[nodiscard]] const Node& data() const { return tree_->nodes[node_]; }

    HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int* out) override { return value(data().process_id, out); }
    HRESULT STDMETHODCALLTYPE get_CurrentControlType(CONTROLTYPEID* out) override {
        return value(data().control_type, out);
    }
    // A node without a name answers S_OK with an empty BSTR, not a null one. The temporary string
    // from value_or lives until the call to text has returned, so the view into it holds.
    HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* out) override { return text(data().name.value_or(""), out); }
    HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* out) override { return text(data().automation_id, out); }
    HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* out) override { return text(data().class_name, out); }
    HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* out) override { return value(data().rect, out); }
    // An element without a label is a success with a null element, not an error. A new Element
    // starts with one reference, which becomes the caller's, so no AddRef follows.
    HRESULT STDMETHODCALLTYPE get_CurrentLabeledBy(IUIAutomationElement** out) override {
        if (out == nullptr) return E_POINTER;
        const auto& label = data().labelled_by;
        log(fmt::format("automation: {} is labelled by {}", data().id, label ? tree_->nodes[*label].id : "nothing"));
        *out = label ? new Element(tree_, *label) : nullptr;
        return S_OK;
    }

  protected:
    // IUnknown is already answered by ComObject::QueryInterface. Any other interface id refused
    // here is logged as a fault.
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_IUIAutomationElement); }
    const char* object_name() const override { return "IUIAutomationElement"; }

  private:
    template <class T>
    static HRESULT value(const T& field, T* out) {
        if (out == nullptr) return E_POINTER;
        *out = field;
        return S_OK;
    }
    // The only failure besides a null out pointer is a failed allocation, which shows as a null
    // BSTR.
    static HRESULT text(std::string_view field, BSTR* out) {
        if (out == nullptr) return E_POINTER;
        *out = bstr(field);
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    std::shared_ptr<const Tree> tree_;
    std::size_t node_;
};

// The node behind an element the program hands back: one of ours, or none.
const Element* ours(IUIAutomationElement* element) {
    // Null passes through, and step turns it into E_INVALIDARG.
    if (element == nullptr) return nullptr;
    return static_cast<const Element*>(element);
}

// Walks the raw view. It holds no position: each call starts from the element passed in, and the
// three moves differ only in the function they give to step, which picks the index of the next
// node.
class Walker final : public ComObject<IUIAutomationTreeWalker> {
  public:
    explicit Walker(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) { ++objects; }
    ~Walker() override { --objects; }

    HRESULT STDMETHODCALLTYPE GetParentElement(IUIAutomationElement* element, IUIAutomationElement** out) override {
        return step("parent", element, out, [&](const Node& node) { return node.parent; });
    }
    HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* element, IUIAutomationElement** out) override {
        return step("first child", element, out, [&](const Node& node) {
            return node.children.empty() ? std::nullopt : std::optional<std::size_t>(node.children.front());
        });
    }
    HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* element,
                                                    IUIAutomationElement** out) override {
        // The sibling search needs the node's index, while step passes on only the Node, so the
        // element is looked up here as well. For a null element step returns before it calls the
        // lambda.
        const Element* from = ours(element);
        return step("next sibling", element, out,
                    [&](const Node&) { return from ? tree_->next_sibling(from->node()) : std::nullopt; });
    }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_IUIAutomationTreeWalker); }
    const char* object_name() const override { return "IUIAutomationTreeWalker"; }

  private:
    // Shared body of the moves. The out pointer is cleared before the element is checked, so the
    // caller finds null there on E_INVALIDARG too. Running off the tree, such as the parent of the
    // desktop, is S_OK with a null element, which is how a client's walk ends.
    template <class Next>
    HRESULT step(const char* what, IUIAutomationElement* element, IUIAutomationElement** out, Next next) {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        const Element* from = ours(element);
        if (from == nullptr) return E_INVALIDARG;
        const auto found = next(from->data());
        log(fmt::format("automation: the {} of {}: {}", what, from->data().id,
                        found ? tree_->nodes[*found].id : "none"));
        if (found) *out = new Element(tree_, *found);
        return S_OK;
    }

    std::shared_ptr<const Tree> tree_;
};

class Automation final : public ComObject<IUIAutomation> {
  public:
    explicit Automation(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) { ++objects; }
    ~Automation() override { --objects; }

    // Always finds something: element_at falls back to node 0, the desktop, when no child holds
    // the point.
    HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, IUIAutomationElement** out) override {
        if (out == nullptr) return E_POINTER;
        const std::size_t found = tree_->element_at(point);
        log(fmt::format("automation: the element at ({}, {}): {}", point.x, point.y, tree_->nodes[found].id));
        *out = new Element(tree_, found);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker** out) override {
        if (out == nullptr) return E_POINTER;
        *out = new Walker(tree_);
        return S_OK;
    }

  protected:
    bool offers(REFIID riid) const override { return IsEqualIID(riid, IID_IUIAutomation); }
    const char* object_name() const override { return "IUIAutomation"; }

  private:
    std::shared_ptr<const Tree> tree_;
};

// Makes Automation objects. The single instance is static, so its reference counts are constants,
// QueryInterface needs no AddRef, and it is left out of the objects count.
class Factory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Reads the tree file anew on each call, so every Automation has its own tree, fixed from then
    // on. A missing or malformed tree is logged as a fault and answered E_FAIL, with the out
    // pointer left null.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        // The tree as the test wrote it for this process's run.
        const auto file = folder() / "automation-tree.json";
        auto tree = read_tree(quorvane::test::read_file(file));
        if (!tree) {
            fault(fmt::format("the UI Automation stand-in has no tree in {}: {}", file.string(), tree.error()));
            return E_FAIL;
        }
        // Node 0 is the desktop, which the test did not script, hence the minus one. The line must
        // come before the tree is moved away below.
        log(fmt::format("automation: a UI Automation instance over {} scripted elements (no real tree is read)",
                        tree->nodes.size() - 1));
        auto* automation = new Automation(std::make_shared<const Tree>(std::move(*tree)));
        // The new object starts at one reference. If QueryInterface succeeds the count goes to 2
        // and Release brings it back to 1, the caller's; if it fails, Release takes it from 1 to 0
        // and deletes the object.
        const HRESULT hr = automation->QueryInterface(riid, out);
        automation->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Only the CUIAutomation class is served; its factory is the static one below the classes.
    if (!IsEqualCLSID(clsid, CLSID_CUIAutomation)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, out);
}

// S_FALSE keeps the DLL loaded while the client still holds an element, a walker or an automation
// object.
STDAPI DllCanUnloadNow() { return objects.load() == 0 ? S_OK : S_FALSE; }
