#include "os/x11/atspi_automation.h"

#include <atspi/atspi.h>

#include <mutex>

#include <fmt/format.h>

#include "os/x11/x11_desktop.h"

namespace quorvane::os::x11 {

namespace {

namespace ct = control_type;

OsError failed(const char* call, GError* error) {
    OsError out{fmt::format("{} failed: {}", call, error ? error->message : "no answer"),
                error ? static_cast<std::uint32_t>(error->code) : 0};
    if (error) g_error_free(error);
    return out;
}

// Owns one reference.
struct Ref {
    AtspiAccessible* p = nullptr;
    explicit Ref(AtspiAccessible* a = nullptr) : p(a) {}
    Ref(Ref&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            if (p) g_object_unref(p);
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    ~Ref() {
        if (p) g_object_unref(p);
    }
};

std::optional<std::string> owned_text(gchar* text) {
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

class AtspiElement final : public AutomationElement {
public:
    explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) {}
    ~AtspiElement() override { g_object_unref(accessible_); }
    [[nodiscard]] AtspiAccessible* get() const { return accessible_; }

    AutomationResult<std::uint32_t> process_id() const override {
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(accessible_, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_process_id", error));
        return pid;
    }
    AutomationResult<std::int32_t> control_type() const override {
        GError* error = nullptr;
        const AtspiRole role = atspi_accessible_get_role(accessible_, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_role", error));
        if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH) {
            // Text a user can type into is an edit field.
            AtspiStateSet* states = atspi_accessible_get_state_set(accessible_);
            const bool editable = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
            if (states) g_object_unref(states);
            if (editable) return ct::edit;
        }
        return control_type_of_role(role);
    }
    AutomationResult<std::optional<std::string>> name() const override {
        GError* error = nullptr;
        auto name = owned_text(atspi_accessible_get_name(accessible_, &error));
        if (error) return std::unexpected(failed("atspi_accessible_get_name", error));
        return name;
    }
    AutomationResult<std::optional<std::string>> automation_id() const override {
        GError* error = nullptr;
        auto id = owned_text(atspi_accessible_get_accessible_id(accessible_, &error));
        if (error) return std::unexpected(failed("atspi_accessible_get_accessible_id", error));
        if (id && id->empty()) return std::optional<std::string>();
        return id;
    }
    AutomationResult<std::optional<std::string>> class_name() const override {
        // The toolkit's class, where the application exports one as the "class" attribute.
        GError* error = nullptr;
        GHashTable* attributes = atspi_accessible_get_attributes(accessible_, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_attributes", error));
        std::optional<std::string> out;
        if (attributes) {
            if (const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, "class"))) out = value;
            g_hash_table_unref(attributes);
        }
        return out;
    }
    AutomationResult<ElementRect> bounding_rectangle() const override {
        AtspiComponent* component = atspi_accessible_get_component_iface(accessible_);
        if (component == nullptr) return std::unexpected(OsError{"the element has no component interface"});
        GError* error = nullptr;
        AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
        g_object_unref(component);
        if (error || rect == nullptr) return std::unexpected(failed("atspi_component_get_extents", error));
        const ElementRect out{rect->x, rect->y, rect->x + rect->width, rect->y + rect->height};
        g_free(rect);
        return out;
    }
    AutomationResult<Element> labelled_by() const override {
        GError* error = nullptr;
        GArray* relations = atspi_accessible_get_relation_set(accessible_, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_relation_set", error));
        Element out;
        for (guint i = 0; relations && i < relations->len && !out; ++i) {
            AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
            if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY &&
                atspi_relation_get_n_targets(relation) > 0) {
                out = std::make_unique<AtspiElement>(atspi_relation_get_target(relation, 0));
            }
        }
        if (relations) {
            for (guint i = 0; i < relations->len; ++i) g_object_unref(g_array_index(relations, AtspiRelation*, i));
            g_array_free(relations, TRUE);
        }
        return out;
    }

private:
    AtspiAccessible* accessible_;
};

const AtspiElement& native(const AutomationElement& element) { return static_cast<const AtspiElement&>(element); }

Element wrap(AtspiAccessible* accessible) {
    if (accessible == nullptr) return nullptr;
    return std::make_unique<AtspiElement>(accessible);
}

Element take(Ref ref) { return wrap(std::exchange(ref.p, nullptr)); }

class AtspiWalker final : public TreeWalker {
public:
    AutomationResult<Element> parent(const AutomationElement& element) override {
        GError* error = nullptr;
        AtspiAccessible* parent = atspi_accessible_get_parent(native(element).get(), &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_parent", error));
        return wrap(parent);
    }
    AutomationResult<Element> first_child(const AutomationElement& element) override {
        GError* error = nullptr;
        const gint count = atspi_accessible_get_child_count(native(element).get(), &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_child_count", error));
        if (count <= 0) return Element();
        AtspiAccessible* child = atspi_accessible_get_child_at_index(native(element).get(), 0, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_child_at_index", error));
        return wrap(child);
    }
    AutomationResult<Element> next_sibling(const AutomationElement& element) override {
        GError* error = nullptr;
        AtspiAccessible* self = native(element).get();
        Ref parent(atspi_accessible_get_parent(self, &error));
        if (error) return std::unexpected(failed("atspi_accessible_get_parent", error));
        if (!parent.p) return Element();
        const gint index = atspi_accessible_get_index_in_parent(self, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_index_in_parent", error));
        const gint count = atspi_accessible_get_child_count(parent.p, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_child_count", error));
        if (index < 0 || index + 1 >= count) return Element();
        AtspiAccessible* next = atspi_accessible_get_child_at_index(parent.p, index + 1, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_child_at_index", error));
        return wrap(next);
    }
};

bool contains(AtspiAccessible* accessible, std::int32_t x, std::int32_t y) {
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (component == nullptr) return false;
    GError* error = nullptr;
    const gboolean inside = atspi_component_contains(component, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    if (error) g_error_free(error);
    return inside != FALSE;
}

// The deepest accessible under the point, starting from a top-level one.
Ref deepest_at(Ref current, std::int32_t x, std::int32_t y) {
    for (int depth = 0; depth < 64; ++depth) {
        AtspiComponent* component = atspi_accessible_get_component_iface(current.p);
        if (component == nullptr) break;
        GError* error = nullptr;
        AtspiAccessible* child = atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
        g_object_unref(component);
        if (error) g_error_free(error);
        if (child == nullptr || child == current.p) {
            if (child) g_object_unref(child);
            break;
        }
        current = Ref(child);
    }
    return current;
}

std::mutex init_mutex;
bool initialized = false;

class AtspiInstance final : public AutomationInstance {
public:
    AtspiInstance(std::shared_ptr<X11Desktop> desktop, GMainContext* context)
        : desktop_(std::move(desktop)), context_(context) {}
    ~AtspiInstance() override = default;

    AutomationResult<Element> element_from_point(std::int32_t x, std::int32_t y) override {
        // Signals the bus sent meanwhile are handled here, on the thread that owns the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        const auto window = desktop_->window_at(x, y);
        Ref desktop(atspi_get_desktop(0));
        if (!desktop.p) return std::unexpected(OsError{"atspi_get_desktop failed: no accessibility bus"});
        GError* error = nullptr;
        const gint apps = atspi_accessible_get_child_count(desktop.p, &error);
        if (error) return std::unexpected(failed("atspi_accessible_get_child_count", error));
        Ref fallback;
        for (gint i = 0; i < apps; ++i) {
            Ref app(atspi_accessible_get_child_at_index(desktop.p, i, nullptr));
            if (!app.p) continue;
            atspi_accessible_clear_cache(app.p);
            const guint pid = atspi_accessible_get_process_id(app.p, nullptr);
            const bool owner = window && window->process_id != 0 && pid == window->process_id;
            if (window && window->process_id != 0 && !owner) continue;
            const gint frames = atspi_accessible_get_child_count(app.p, nullptr);
            for (gint f = 0; f < frames; ++f) {
                Ref frame(atspi_accessible_get_child_at_index(app.p, f, nullptr));
                if (!frame.p || !contains(frame.p, x, y)) continue;
                // Of several frames of the application, the one titled as the window.
                auto name = owned_text(atspi_accessible_get_name(frame.p, nullptr));
                if (window && name && *name == window->title) return take(deepest_at(std::move(frame), x, y));
                if (!fallback.p) fallback = std::move(frame);
            }
        }
        if (!fallback.p) return Element();
        return take(deepest_at(std::move(fallback), x, y));
    }

    AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() override {
        return std::unique_ptr<TreeWalker>(std::make_unique<AtspiWalker>());
    }

private:
    std::shared_ptr<X11Desktop> desktop_;
    GMainContext* context_;
};

}  // namespace

std::int32_t control_type_of_role(int role) {
    switch (static_cast<AtspiRole>(role)) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_PUSH_BUTTON_MENU:
            return ct::button;
        case ATSPI_ROLE_CALENDAR: return ct::calendar;
        case ATSPI_ROLE_CHECK_BOX: return ct::check_box;
        case ATSPI_ROLE_COMBO_BOX: return ct::combo_box;
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_EDITBAR:
            return ct::edit;
        case ATSPI_ROLE_LINK: return ct::hyperlink;
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
            return ct::image;
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_DESCRIPTION_TERM:
            return ct::list_item;
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX:
            return ct::list;
        case ATSPI_ROLE_MENU: return ct::menu;
        case ATSPI_ROLE_MENU_BAR: return ct::menu_bar;
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return ct::menu_item;
        case ATSPI_ROLE_PROGRESS_BAR: return ct::progress_bar;
        case ATSPI_ROLE_RADIO_BUTTON: return ct::radio_button;
        case ATSPI_ROLE_SCROLL_BAR: return ct::scroll_bar;
        case ATSPI_ROLE_SLIDER: return ct::slider;
        case ATSPI_ROLE_SPIN_BUTTON: return ct::spinner;
        case ATSPI_ROLE_STATUS_BAR: return ct::status_bar;
        case ATSPI_ROLE_PAGE_TAB_LIST: return ct::tab;
        case ATSPI_ROLE_PAGE_TAB: return ct::tab_item;
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADING:
        case ATSPI_ROLE_CAPTION:
            return ct::text;
        case ATSPI_ROLE_TOOL_BAR: return ct::tool_bar;
        case ATSPI_ROLE_TOOL_TIP: return ct::tool_tip;
        case ATSPI_ROLE_TREE:
        case ATSPI_ROLE_TREE_TABLE:
            return ct::tree;
        case ATSPI_ROLE_TREE_ITEM: return ct::tree_item;
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_FORM:
        case ATSPI_ROLE_LANDMARK:
            return ct::group;
        case ATSPI_ROLE_TABLE: return ct::table;
        case ATSPI_ROLE_TABLE_CELL: return ct::data_item;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return ct::document;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_APPLICATION:
            return ct::window;
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_VIEWPORT:
        case ATSPI_ROLE_SPLIT_PANE:
        case ATSPI_ROLE_LAYERED_PANE:
        case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_GLASS_PANE:
        case ATSPI_ROLE_INTERNAL_FRAME:
        case ATSPI_ROLE_DESKTOP_FRAME:
            return ct::pane;
        case ATSPI_ROLE_TABLE_COLUMN_HEADER:
        case ATSPI_ROLE_TABLE_ROW_HEADER:
        case ATSPI_ROLE_COLUMN_HEADER:
        case ATSPI_ROLE_ROW_HEADER:
            return ct::header_item;
        case ATSPI_ROLE_HEADER: return ct::header;
        case ATSPI_ROLE_SEPARATOR: return ct::separator;
        case ATSPI_ROLE_TABLE_ROW: return ct::data_item;
        default:
            return ct::custom;
    }
}

AtspiAutomation::AtspiAutomation(std::shared_ptr<X11Desktop> desktop) : desktop_(std::move(desktop)) {}

AutomationResult<std::unique_ptr<AutomationInstance>> AtspiAutomation::create_instance() {
    std::lock_guard lock(init_mutex);
    if (!initialized) {
        const int status = atspi_init();
        if (status == 2) {
            // No accessibility bus yet (it starts on demand and may not answer at once). The
            // library stays marked as set up without it; undo that so a later click tries again.
            atspi_exit();
            return std::unexpected(OsError{"the accessibility bus does not answer", 2});
        }
        if (status != 0 && status != 1) return std::unexpected(OsError{"atspi_init failed", static_cast<std::uint32_t>(status)});
        // The library gives an application 0.8 s per call; one busy drawing (or a loaded machine)
        // can take longer, and its click would be left unnamed. A late name beats none.
        atspi_set_timeout(5000, 15000);
        initialized = true;
    }
    // The library hands a null connection to D-Bus, which aborts the process, when the bus went
    // away since; check first.
    if (atspi_get_a11y_bus() == nullptr) return std::unexpected(OsError{"the accessibility bus does not answer", 0});
    // The library's bus traffic is dispatched only by the instance's thread, never by the main
    // loop of the desktop shell on another thread.
    GMainContext* context = g_main_context_new();
    atspi_set_main_context(context);
    return std::unique_ptr<AutomationInstance>(std::make_unique<AtspiInstance>(desktop_, context));
}

}  // namespace quorvane::os::x11
