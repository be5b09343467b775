/*
 * Finds the accessible element under a screen point through blocking AT-SPI calls over D-Bus, and
 * answers questions about that element. X11Automation hands out instances that share one Bus
 * object, which opens the connection on first use and replaces it once it has closed. An instance
 * asks the desktop which window is at the point, picks the applications on the bus by process id,
 * and descends from a frame or popup to the deepest element there. Elements and the walker that
 * moves between them cache nothing: a question is a fresh round trip and can fail when the
 * application is gone. Failures travel back as the unexpected side of AutomationResult, while an
 * empty Element means that nothing was found.
 */
#include "os/x11/x11_automation.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "os/x11/x11_desktop.h"
#include "support/environment.h"
#include "support/log.h"

// AT-SPI is spoken over a GDBus connection of this facility's own, not through libatspi, which
// dispatches each application's direct connection on the process's default main context: the GTK
// shell runs that on the main thread, so the capture worker's calls raced it for their replies (a
// lost race cost the call its time limit and the click its name). libatspi also shares its bus
// connection with the toolkit's accessibility bridge of this process, which must stay on the main
// loop for the program's own windows to answer assistive programs.

namespace quorvane::os::x11 {

namespace {

namespace ct = control_type;

// The naming's target: this facility is what it names clicks with.
constexpr std::string_view log_target = "quorvane_desktop_lib::platform::windows";

// Applications commonly answer in well under a second; one busy drawing (or a loaded machine) can
// take longer, and its click would be left unnamed. A late name beats none.
constexpr int call_time_limit_ms = 5000;

constexpr const char* accessible_interface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
constexpr const char* component_interface = ATSPI_DBUS_INTERFACE_COMPONENT;
constexpr const char* collection_interface = ATSPI_DBUS_INTERFACE_COLLECTION;
// Points sent and extents asked for both use this one coordinate type, so they can be compared
// with each other and with the window geometry that X11Desktop reports.
constexpr guint32 screen_coordinates = ATSPI_COORD_TYPE_SCREEN;

// Elements looked at in a popup's owner where the toolkit cannot search itself: a menu's items
// and the path to them are a few dozen.
constexpr std::size_t popup_walk_budget = 400;

// Deleter of the shared connection. It runs on whichever thread drops the last share, which may be
// an element that outlived the Bus, and the close blocks that thread. Closing does not use up the
// reference, so the unref is still needed; the close's result is ignored because nothing could be
// done about it.
struct ConnectionUnref {
    void operator()(GDBusConnection* connection) const {
        (void)g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using BusConnection = std::shared_ptr<GDBusConnection>;

// Owns one reference.
class Variant {
  public:
    // Takes over a full reference, as g_variant_get_child_value and a D-Bus reply give; it neither
    // adds one nor sinks a floating one. A borrowed pointer passed here would be released once too
    // often.
    explicit Variant(GVariant* value) : value_(value) {}
    // The source is left null so that its destructor releases nothing. Declaring the move also
    // removes the copy, which would release the same reference twice.
    Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Variant& operator=(Variant&&) = delete;
    ~Variant() {
        if (value_) g_variant_unref(value_);
    }
    // Borrowed: the pointer, and any string unpacked from it with an "&" format, is valid only as
    // long as the value is referenced.
    [[nodiscard]] GVariant* get() const { return value_; }

  private:
    GVariant* value_;
};

// An accessible object: the bus name of its application and its object path.
struct ObjectRef {
    // Both parts are owned copies, so a reference outlives the reply it was read from.
    std::string bus_name;
    std::string path;
};

// The registry's root object; its children are the applications that have registered on the
// accessibility bus.
const ObjectRef desktop_root{ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT};

// A missing interface, method or property: the object simply has none of it.
bool lacks_member(const GError* error) {
    // Error codes are unique only within their domain, so the domain is compared first.
    // INVALID_ARGS counts as well because GDBus's own property handling answers a Get of an
    // unknown property with it.
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
            error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE || error->code == G_DBUS_ERROR_UNKNOWN_PROPERTY ||
            error->code == G_DBUS_ERROR_INVALID_ARGS);
}

// One blocking method call. A failure is logged with how long it took: each one makes a click's
// name weaker or lost, and the log is where the reason is found.
// `lacking` is set when the object has no such member.
AutomationResult<Variant> call(GDBusConnection* bus, const ObjectRef& object, const char* interface, const char* method,
                               GVariant* parameters, const char* reply_type, bool* lacking = nullptr) {
    // A steady clock, so that a change of the system time cannot distort the duration in the log.
    const auto started = std::chrono::steady_clock::now();
    GError* error = nullptr;
    // GDBus checks the reply against reply_type and turns a mismatch into an error, which is why
    // callers unpack with fixed formats and no check of their own. A floating `parameters` is
    // consumed here, so callers must not release it. NO_AUTO_START keeps a question from launching
    // a service that is not running.
    GVariant* reply = g_dbus_connection_call_sync(bus, object.bus_name.c_str(), object.path.c_str(), interface, method,
                                                  parameters, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, call_time_limit_ms, nullptr, &error);
    if (reply) return Variant(reply);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // The message is copied out of the GError here, before the error is freed below. A code of 0
    // stands for a failure without an error object.
    OsError out = OsError::from_call(method,
                                     fmt::format("{} of {}{} failed after {} ms: {}", method, object.bus_name,
                                                 object.path, took, error ? error->message : "no reply"),
                                     error ? static_cast<std::uint32_t>(error->code) : 0);
    // A missing member is logged at debug level, other failures as warnings. `lacking` is written
    // only in this case and not cleared otherwise, so the caller must start it as false.
    if (error && lacks_member(error)) {
        if (lacking) *lacking = true;
        support::log::debug(log_target, "atspi: {}", out.message);
    } else {
        support::log::warn(log_target, "atspi: {}", out.message);
    }
    if (error) g_error_free(error);
    return std::unexpected(std::move(out));
}

// A property of the Accessible interface, unpacked from its variant.
AutomationResult<Variant> property(GDBusConnection* bus, const ObjectRef& object, const char* name, const char* type) {
    // Get wraps its answer in a variant, so GDBus can check only the outer "(v)"; the type inside
    // has to be checked below, or a wrong one would reach the typed getters of the callers.
    auto reply = call(bus, object, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", accessible_interface, name), "(v)");
    if (!reply) return std::unexpected(std::move(reply.error()));
    GVariant* value = nullptr;
    g_variant_get(reply->get(), "(v)", &value);
    // The "v" format handed out a new reference, which `out` now owns. `value` stays usable below
    // because `out` lives until the return.
    Variant out(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE(type)))
        return std::unexpected(OsError::failure(fmt::format("{} of {}{} has the type {}, not {}", name, object.bus_name,
                                                            object.path, g_variant_get_type_string(value), type)));
    return out;
}

// The string is copied, because the one GLib returns belongs to the variant, which is released on
// return.
AutomationResult<std::string> text_property(GDBusConnection* bus, const ObjectRef& object, const char* name) {
    auto value = property(bus, object, name, "s");
    if (!value) return std::unexpected(std::move(value.error()));
    return std::string(g_variant_get_string(value->get(), nullptr));
}

// An object reference ("(so)"); none for the null path.
std::optional<ObjectRef> reference_of(GVariant* value) {
    // The "&" formats borrow from `value` without copying; the ObjectRef made below takes its own
    // copies.
    const char* bus_name = nullptr;
    const char* path = nullptr;
    g_variant_get(value, "(&s&o)", &bus_name, &path);
    // An empty bus name is treated like the null path: there would be no one to send a call to.
    if (std::string_view(path) == ATSPI_DBUS_PATH_NULL || *bus_name == '\0') return std::nullopt;
    return ObjectRef{bus_name, path};
}

// The reference inside a one-value reply "((so))".
std::optional<ObjectRef> reference_in_reply(const Variant& reply) {
    // The reply is a tuple around the reference, so its child 0 is the "(so)" pair that
    // reference_of expects.
    Variant inner(g_variant_get_child_value(reply.get(), 0));
    return reference_of(inner.get());
}

// Fetches all children in one call. Null references are dropped, so a position in the result can
// differ from the child's index in its parent.
AutomationResult<std::vector<ObjectRef>> children_of(GDBusConnection* bus, const ObjectRef& object) {
    auto reply = call(bus, object, accessible_interface, "GetChildren", nullptr, "(a(so))");
    if (!reply) return std::unexpected(std::move(reply.error()));
    std::vector<ObjectRef> out;
    Variant list(g_variant_get_child_value(reply->get(), 0));
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        Variant child(g_variant_get_child_value(list.get(), i));
        if (auto reference = reference_of(child.get())) out.push_back(std::move(*reference));
    }
    return out;
}

// The number is whatever the application reports and is not checked here; first_child and
// next_sibling deal with zero and negative counts themselves.
AutomationResult<gint32> child_count(GDBusConnection* bus, const ObjectRef& object) {
    auto value = property(bus, object, "ChildCount", "i");
    if (!value) return std::unexpected(std::move(value.error()));
    return g_variant_get_int32(value->get());
}

// Two kinds of nothing come back from here: an error when the call failed, and an empty optional
// when the application answered with the null reference.
AutomationResult<std::optional<ObjectRef>> child_at(GDBusConnection* bus, const ObjectRef& object, gint32 index) {
    auto reply = call(bus, object, accessible_interface, "GetChildAtIndex", g_variant_new("(i)", index), "((so))");
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reference_in_reply(*reply);
}

// Parent is a property, not a method, so the pair arrives inside a variant and its type is checked
// by property(). An object without a parent gives an empty optional.
AutomationResult<std::optional<ObjectRef>> parent_of(GDBusConnection* bus, const ObjectRef& object) {
    auto value = property(bus, object, "Parent", "(so)");
    if (!value) return std::unexpected(std::move(value.error()));
    return reference_of(value->get());
}

// The process behind an application's bus name, as the bus knows it.
AutomationResult<std::uint32_t> process_of(GDBusConnection* bus, const std::string& bus_name) {
    // The question goes to the bus daemon and not to the application, so an application that is
    // busy or hung can still be matched to its process.
    auto reply = call(bus, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::unexpected(std::move(reply.error()));
    guint32 pid = 0;
    g_variant_get(reply->get(), "(u)", &pid);
    return pid;
}

// The application itself decides whether the point is inside; element_from_point uses this for
// frames, while the popup search compares extents here in the process.
AutomationResult<bool> contains(GDBusConnection* bus, const ObjectRef& object, std::int32_t x, std::int32_t y) {
    auto reply =
        call(bus, object, component_interface, "Contains", g_variant_new("(iiu)", x, y, screen_coordinates), "(b)");
    if (!reply) return std::unexpected(std::move(reply.error()));
    gboolean inside = FALSE;
    g_variant_get(reply->get(), "(b)", &inside);
    return inside != FALSE;
}

AutomationResult<ElementRect> extents_of(GDBusConnection* bus, const ObjectRef& object) {
    auto reply =
        call(bus, object, component_interface, "GetExtents", g_variant_new("(u)", screen_coordinates), "((iiii))");
    if (!reply) return std::unexpected(std::move(reply.error()));
    gint32 x = 0;
    gint32 y = 0;
    gint32 width = 0;
    gint32 height = 0;
    g_variant_get(reply->get(), "((iiii))", &x, &y, &width, &height);
    // Turns a position and size into edges, with right and bottom just outside the element: x 10,
    // y 20, width 100, height 30 become left 10, top 20, right 110, bottom 50.
    return ElementRect{x, y, x + width, y + height};
}

// A state bit of a "(au)" reply of GetState.
bool has_state(const Variant& states, AtspiStateType state) {
    Variant words(g_variant_get_child_value(states.get(), 0));
    gsize count = 0;
    const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
    const auto bit = static_cast<unsigned>(state);
    // States are packed 32 to a word: state 35 is bit 3 of word 1. The count is tested first, so a
    // short or empty array reads as a state that is not set and `bits` is not touched.
    return bit / 32 < count && (bits[bit / 32] >> (bit % 32) & 1u) != 0;
}

AutomationResult<bool> showing(GDBusConnection* bus, const ObjectRef& object) {
    auto states = call(bus, object, accessible_interface, "GetState", nullptr, "(au)");
    if (!states) return std::unexpected(std::move(states.error()));
    return has_state(*states, ATSPI_STATE_SHOWING);
}

// Left and top belong to the rectangle, right and bottom do not, so two elements side by side
// cannot both claim their common edge. With left 10 and right 20, x 10 is inside and x 20 is not.
// An empty rectangle holds no point.
bool holds(const ElementRect& r, std::int32_t x, std::int32_t y) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

// Shared edges are allowed, so a rectangle lies within an equal one. An inner rectangle without
// width or height is refused wherever it is.
bool lies_within(const ElementRect& inner, const ElementRect& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom && inner.left < inner.right && inner.top < inner.bottom;
}

// A handle on one remote object. Its share of the connection keeps that connection open for as
// long as the element exists, even after Bus has moved on to a new one; an element whose
// connection was closed by the other side does not switch over, and its calls fail.
class AtspiElement final : public AutomationElement {
  public:
    AtspiElement(BusConnection bus, ObjectRef object) : bus_(std::move(bus)), object_(std::move(object)) {}

    AutomationResult<std::uint32_t> process_id() const override { return process_of(bus_.get(), object_.bus_name); }
    AutomationResult<std::int32_t> control_type() const override {
        auto reply = call(bus_.get(), object_, accessible_interface, "GetRole", nullptr, "(u)");
        if (!reply) return std::unexpected(std::move(reply.error()));
        guint32 role = 0;
        g_variant_get(reply->get(), "(u)", &role);
        // These two roles map to ct::text whether or not the user can type, so they cost a second
        // call to tell the two cases apart. Other roles are translated directly.
        if (role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PARAGRAPH) {
            // Text a user can type into is an edit field.
            auto states = call(bus_.get(), object_, accessible_interface, "GetState", nullptr, "(au)");
            // A failed GetState is not passed on: the element then keeps the type that its role
            // gives.
            if (states && has_state(*states, ATSPI_STATE_EDITABLE)) return ct::edit;
        }
        return control_type_of_role(static_cast<int>(role));
    }
    // An empty name comes back as an empty string and not as none, unlike automation_id below.
    AutomationResult<std::optional<std::string>> name() const override {
        auto name = text_property(bus_.get(), object_, "Name");
        if (!name) return std::unexpected(std::move(name.error()));
        return std::optional<std::string>(std::move(*name));
    }
    AutomationResult<std::optional<std::string>> automation_id() const override {
        auto id = text_property(bus_.get(), object_, "AccessibleId");
        if (!id) return std::unexpected(std::move(id.error()));
        // An empty id means that the application set none. An application that lacks the property
        // altogether gives an error instead, from text_property.
        if (id->empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(*id));
    }
    AutomationResult<std::optional<std::string>> class_name() const override {
        // The toolkit's class, where the application exports one as the "class" attribute.
        auto reply = call(bus_.get(), object_, accessible_interface, "GetAttributes", nullptr, "(a{ss})");
        if (!reply) return std::unexpected(std::move(reply.error()));
        Variant attributes(g_variant_get_child_value(reply->get(), 0));
        const char* value = nullptr;
        // The "&s" pointer lives inside `attributes`, so the string is copied into the result
        // before that variant is released.
        if (g_variant_lookup(attributes.get(), "class", "&s", &value)) return std::optional<std::string>(value);
        return std::optional<std::string>();
    }
    AutomationResult<ElementRect> bounding_rectangle() const override { return extents_of(bus_.get(), object_); }
    // Returns the first usable label. Only the first target of a relation is looked at; if a
    // relation has no targets, or its first one is the null reference, the search goes on with the
    // next relation. No label at all is an empty Element, not an error.
    AutomationResult<Element> labelled_by() const override {
        auto reply = call(bus_.get(), object_, accessible_interface, "GetRelationSet", nullptr, "(a(ua(so)))");
        if (!reply) return std::unexpected(std::move(reply.error()));
        Variant relations(g_variant_get_child_value(reply->get(), 0));
        const gsize count = g_variant_n_children(relations.get());
        for (gsize i = 0; i < count; ++i) {
            Variant relation(g_variant_get_child_value(relations.get(), i));
            guint32 type = 0;
            // Each relation is a pair: child 0 is the relation's type, child 1 the list of its
            // target objects.
            g_variant_get_child(relation.get(), 0, "u", &type);
            if (type != ATSPI_RELATION_LABELLED_BY) continue;
            Variant targets(g_variant_get_child_value(relation.get(), 1));
            if (g_variant_n_children(targets.get()) == 0) continue;
            Variant first(g_variant_get_child_value(targets.get(), 0));
            if (auto target = reference_of(first.get()))
                return std::make_unique<AtspiElement>(bus_, std::move(*target));
        }
        return Element();
    }

    // The walker uses these two accessors to make its own calls on the element's connection.
    [[nodiscard]] const BusConnection& bus() const { return bus_; }
    [[nodiscard]] const ObjectRef& object() const { return object_; }

  private:
    BusConnection bus_;
    ObjectRef object_;
};

// The cast is unchecked: the walker must be given only elements made in this namespace, which are
// all AtspiElement. An element of another implementation would be undefined behaviour.
const AtspiElement& native(const AutomationElement& element) { return static_cast<const AtspiElement&>(element); }

// Keeps the three outcomes apart: an error stays an error, an empty reference becomes a null
// Element, and a reference becomes an element that shares the connection.
AutomationResult<Element> element_or_none(const BusConnection& bus,
                                          AutomationResult<std::optional<ObjectRef>> reference) {
    if (!reference) return std::unexpected(std::move(reference.error()));
    if (!*reference) return Element();
    return std::make_unique<AtspiElement>(bus, std::move(**reference));
}

// Holds no state. Each step runs on the connection of the element it is given, so one walker can
// serve elements from different connections.
class AtspiWalker final : public TreeWalker {
  public:
    AutomationResult<Element> parent(const AutomationElement& element) override {
        const AtspiElement& self = native(element);
        return element_or_none(self.bus(), parent_of(self.bus().get(), self.object()));
    }
    AutomationResult<Element> first_child(const AutomationElement& element) override {
        const AtspiElement& self = native(element);
        // The count is asked first so that a leaf gives a plain null Element, without asking the
        // application for an index it does not have.
        const auto count = child_count(self.bus().get(), self.object());
        if (!count) return std::unexpected(count.error());
        if (*count <= 0) return Element();
        return element_or_none(self.bus(), child_at(self.bus().get(), self.object(), 0));
    }
    // There is no call for a sibling, so it is worked out from the parent, the element's index in
    // it and the parent's child count. These are separate round trips: if the children change in
    // between, the neighbour found may be a different one.
    AutomationResult<Element> next_sibling(const AutomationElement& element) override {
        const AtspiElement& self = native(element);
        GDBusConnection* bus = self.bus().get();
        const auto parent = parent_of(bus, self.object());
        if (!parent) return std::unexpected(parent.error());
        if (!*parent) return Element();
        auto reply = call(bus, self.object(), accessible_interface, "GetIndexInParent", nullptr, "(i)");
        if (!reply) return std::unexpected(std::move(reply.error()));
        gint32 index = -1;
        g_variant_get(reply->get(), "(i)", &index);
        const auto count = child_count(bus, **parent);
        if (!count) return std::unexpected(count.error());
        // A negative index means the parent does not list the element. With 3 children, index 1
        // leads to child 2, while index 2 gives 3 >= 3 and so no sibling.
        if (index < 0 || index + 1 >= *count) return Element();
        return element_or_none(self.bus(), child_at(bus, **parent, index + 1));
    }
};

// The deepest accessible under the point, starting from a top-level one.
ObjectRef deepest_at(GDBusConnection* bus, ObjectRef current, std::int32_t x, std::int32_t y) {
    // One GetAccessibleAtPoint may go down just a single level, so it is repeated from each
    // answer. The limit of 64 ends the descent should an application's answers form a loop.
    for (int depth = 0; depth < 64; ++depth) {
        auto reply = call(bus, current, component_interface, "GetAccessibleAtPoint",
                          g_variant_new("(iiu)", x, y, screen_coordinates), "((so))");
        // A failed call ends the descent without an error: the element reached so far is still a
        // usable answer, at worst the one started from.
        if (!reply) break;
        auto child = reference_in_reply(*reply);
        // No child, or the object naming itself, means that nothing deeper lies under the point.
        if (!child || (child->bus_name == current.bus_name && child->path == current.path)) break;
        current = std::move(*child);
    }
    return current;
}

// A bit set of AT-SPI numbers ("ai"), as the Collection interface takes states and roles.
GVariant* bit_set(std::initializer_list<unsigned> bits, std::size_t words) {
    // `words` fixes the length of the set, and each bit must be below words * 32, which is not
    // checked.
    std::vector<gint32> set(words, 0);
    // With two words, bit 33 sets bit 1 of word 1. The shift is done unsigned because bit 31 would
    // not fit a signed 1.
    for (const unsigned bit : bits) set[bit / 32] |= static_cast<gint32>(1u << (bit % 32));
    // The array is copied, so the vector may go. The result is floating, for g_variant_new to take
    // over through an "@ai" format.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, set.data(), set.size(), sizeof(gint32));
}

// The showing menus and menu items below `root`, searched by the application itself in one call
// (the Collection interface), whatever the extents of the elements they hang under. None when the
// application has no such search; empty when it fails.
std::optional<std::vector<ObjectRef>> showing_menu_items(GDBusConnection* bus, const ObjectRef& root) {
    // Two words give room for 64 states.
    GVariant* states = bit_set({ATSPI_STATE_SHOWING}, 2);
    // The length is rounded up to whole words: for 130 roles, (130 + 31) / 32 gives 5 words. The
    // set is matched with ANY below, since an element has one role and could not match all five.
    GVariant* roles = bit_set({ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_CHECK_MENU_ITEM,
                               ATSPI_ROLE_RADIO_MENU_ITEM, ATSPI_ROLE_TEAROFF_MENU_ITEM},
                              (ATSPI_ROLE_LAST_DEFINED + 31) / 32);
    // The empty attribute and interface lists set no condition, and the final FALSE leaves the
    // match uninverted. The "@" formats take over the floating values built above, so none of them
    // is released here.
    GVariant* rule =
        g_variant_new("(@aii@a{ss}i@aii@asib)", states, ATSPI_Collection_MATCH_ALL,
                      g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0), ATSPI_Collection_MATCH_ALL, roles,
                      ATSPI_Collection_MATCH_ANY, g_variant_new_strv(nullptr, 0), ATSPI_Collection_MATCH_ALL, FALSE);
    bool lacking = false;
    // The count of 0 asks for matches without a limit, and TRUE lets the search go down through
    // the whole subtree.
    auto reply = call(bus, root, collection_interface, "GetMatches",
                      g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE),
                      "(a(so))", &lacking);
    // The two failures must stay apart: none sends the caller to the walk by hand, with at least
    // one call per element, while an empty list does not. After a timeout that walk could wait for
    // the same unresponsive application again and again. An application that rejects the arguments
    // also counts as having no search.
    if (!reply && lacking) return std::nullopt;
    std::vector<ObjectRef> out;
    if (!reply) return out;
    Variant list(g_variant_get_child_value(reply->get(), 0));
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        Variant item(g_variant_get_child_value(list.get(), i));
        if (auto reference = reference_of(item.get())) out.push_back(std::move(*reference));
    }
    return out;
}

// The showing elements below `root`, breadth first, for an application that cannot search
// itself: a hidden element's subtree is left out, a child outside its parent's extents is not.
std::vector<ObjectRef> showing_descendants(GDBusConnection* bus, const ObjectRef& root) {
    std::vector<ObjectRef> out;
    // The root only starts the walk; it is not checked for showing and is not part of the result.
    std::vector<ObjectRef> level{root};
    while (!level.empty() && out.size() < popup_walk_budget) {
        std::vector<ObjectRef> next;
        for (const ObjectRef& parent : level) {
            auto children = children_of(bus, parent);
            // An element whose children cannot be read loses its subtree, but the walk goes on
            // with the others.
            if (!children) continue;
            for (ObjectRef& child : *children) {
                // The budget counts elements kept. Hidden ones are not counted, though each still
                // costs a GetState call.
                if (out.size() >= popup_walk_budget) break;
                if (const auto shown = showing(bus, child); !shown || !*shown) continue;
                // The copy has to come before the move below; in the other order an emptied
                // reference would be stored in the result.
                out.push_back(child);
                next.push_back(std::move(child));
            }
        }
        level = std::move(next);
    }
    return out;
}

// What is under the point in a popup window of the application (a menu, a combo-box list, a
// tooltip), searched in the popup's own accessible window where it has one, else among the
// elements drawn in it that hang under another window's element (a menu bar's menu below its
// title): the smallest showing one holding the point.
std::optional<ObjectRef> popup_element_at(GDBusConnection* bus, const std::vector<ObjectRef>& windows,
                                          const ElementRect& popup, std::int32_t x, std::int32_t y) {
    // First pass: a popup with a window of its own. Holding the point is not enough, because the
    // main window behind usually holds it too. For a popup at (100, 50)-(300, 250), a frame at (0,
    // 0)-(1024, 768) holds (150, 100) but does not lie within the popup and is passed over.
    for (const ObjectRef& window : windows) {
        const auto area = extents_of(bus, window);
        if (area && holds(*area, x, y) && lies_within(*area, popup)) return deepest_at(bus, window, x, y);
    }
    std::optional<ObjectRef> best;
    std::int64_t best_area = 0;
    for (const ObjectRef& window : windows) {
        auto items = showing_menu_items(bus, window);
        // The walk is used only when there is no search; an empty search result stands. Moving the
        // list out leaves `items` engaged, so the log line below can still tell which way was
        // taken.
        const std::vector<ObjectRef> candidates = items ? std::move(*items) : showing_descendants(bus, window);
        support::log::debug(log_target, "atspi: popup ({}, {})-({}, {}): {} showing {} under {}{}", popup.left,
                            popup.top, popup.right, popup.bottom, candidates.size(), items ? "menu items" : "elements",
                            window.bus_name, window.path);
        for (const ObjectRef& candidate : candidates) {
            const auto area = extents_of(bus, candidate);
            if (area && holds(*area, x, y))
                support::log::debug(log_target, "atspi: {} at ({}, {})-({}, {}) holds the point", candidate.path,
                                    area->left, area->top, area->right, area->bottom);
            // Lying within the popup rules out elements of the window behind it that reach beyond
            // the popup's edges.
            if (!area || !holds(*area, x, y) || !lies_within(*area, popup)) continue;
            // The product is taken in 64 bits: 50000 by 50000 is 2500000000, more than a signed
            // 32-bit number holds.
            const std::int64_t size = std::int64_t{area->right - area->left} * std::int64_t{area->bottom - area->top};
            // The smallest wins because containers hold the point as well: a 200 by 300 menu has
            // 60000, its 200 by 25 item 5000, so the item is chosen. Of equal areas the first one
            // found stays.
            if (!best || size < best_area) {
                best = candidate;
                best_area = size;
            }
        }
        // The first window with a match ends the search. The match may itself have children, such
        // as a label inside a menu item, so the descent continues from it.
        if (best) return deepest_at(bus, std::move(*best), x, y);
    }
    return std::nullopt;
}

// A private connection to a message bus: a shared one would end the process when the bus goes away.
AutomationResult<GDBusConnection*> connect_to(const std::string& address) {
    // On success the caller receives a raw reference of its own and must give it to a
    // BusConnection with ConnectionUnref, as both callers do.
    GError* error = nullptr;
    // The first flag makes this side the client of the authentication; the second makes GDBus
    // register with the bus daemon, without which the connection has no bus name and cannot make
    // calls through the bus.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
    if (connection) return connection;
    OsError out =
        OsError::from_call("g_dbus_connection_new_for_address_sync",
                           fmt::format("connecting to {} failed: {}", address, error ? error->message : "no answer"),
                           error ? static_cast<std::uint32_t>(error->code) : 0);
    if (error) g_error_free(error);
    return std::unexpected(std::move(out));
}

// AT_SPI_BUS_ADDRESS when set, else what the session bus's accessibility service (started on
// demand) answers.
AutomationResult<std::string> accessibility_bus_address() {
    // The setting skips the session bus entirely. An empty value counts as not set.
    if (auto address = support::environment_setting("AT_SPI_BUS_ADDRESS"); address && !address->empty())
        return *address;
    GError* error = nullptr;
    // Asks for the address alone, not for a connection, because the shared session connection is
    // the one that must not be used here. The string has to be released with g_free.
    gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session_address) {
        OsError out = OsError::from_call("g_dbus_address_get_for_bus_sync",
                                         fmt::format("no session bus: {}", error ? error->message : "no address"),
                                         error ? static_cast<std::uint32_t>(error->code) : 0);
        if (error) g_error_free(error);
        return std::unexpected(std::move(out));
    }
    auto session = connect_to(session_address);
    // Freed before the result is checked, so that both outcomes release it; connect_to worked on a
    // copy of its own.
    g_free(session_address);
    if (!session) return std::unexpected(std::move(session.error()));
    // The session bus is needed for a single question, so this closes the connection on every
    // return below.
    const BusConnection owner(*session, ConnectionUnref{});
    GError* call_error = nullptr;
    // Unlike call(), this allows auto-start: the service may not be running yet, and asking for
    // its address is what starts it.
    GVariant* reply = g_dbus_connection_call_sync(*session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  call_time_limit_ms, nullptr, &call_error);
    if (!reply) {
        OsError out = OsError::from_call(
            "org.a11y.Bus.GetAddress",
            fmt::format("org.a11y.Bus.GetAddress failed: {}", call_error ? call_error->message : "no reply"),
            call_error ? static_cast<std::uint32_t>(call_error->code) : 0);
        if (call_error) g_error_free(call_error);
        return std::unexpected(std::move(out));
    }
    const Variant answer(reply);
    const char* address = nullptr;
    // The address points into `answer`, so the return below copies it before that variant is
    // released.
    g_variant_get(answer.get(), "(&s)", &address);
    if (*address == '\0') return std::unexpected(OsError::failure("org.a11y.Bus.GetAddress answered no address"));
    return std::string(address);
}

}  // namespace

// The connection to the accessibility bus, shared by every thread's instance (GDBus connections
// are thread-safe); made on first use, and again once it has closed (the bus went away).
class X11Automation::Bus {
  public:
    AutomationResult<BusConnection> connection() {
        // The lock is held while connecting, so threads that arrive meanwhile wait for that one
        // attempt and then use its result. That wait can include the full time limit of the
        // GetAddress call.
        std::lock_guard lock(mutex_);
        // The caller gets a share of its own, so a connection in use stays alive even when another
        // thread replaces it here.
        if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return connection_;
        // The closed connection is let go before anything can fail, so after a failed attempt the
        // member is null and the next call tries again.
        connection_.reset();
        auto address = accessibility_bus_address();
        if (!address) return std::unexpected(failure(std::move(address.error())));
        auto made = connect_to(*address);
        if (!made) return std::unexpected(failure(std::move(made.error())));
        connection_ = BusConnection(*made, ConnectionUnref{});
        return connection_;
    }

  private:
    // Adds the context that both failing steps share, logs it once and hands the error back for
    // the caller to return.
    static OsError failure(OsError error) {
        error.message = fmt::format("the accessibility bus does not answer: {}", error.message);
        support::log::warn(log_target, "atspi: {}", error.message);
        return error;
    }

    // Guards connection_, which is read and replaced only under it.
    std::mutex mutex_;
    BusConnection connection_;
};

namespace {

class AtspiInstance final : public AutomationInstance {
  public:
    AtspiInstance(std::shared_ptr<X11Desktop> desktop, std::shared_ptr<X11Automation::Bus> bus)
        : desktop_(std::move(desktop)), bus_(std::move(bus)) {}

    AutomationResult<Element> element_from_point(std::int32_t x, std::int32_t y) override {
        // Asked at each click and not kept from creation, so an instance made before the bus went
        // away works again once it is back.
        auto connection = bus_->connection();
        if (!connection) return std::unexpected(std::move(connection.error()));
        // Borrowed from `connection`, which stays in scope until the return and keeps it open.
        GDBusConnection* bus = connection->get();
        const auto window = desktop_->window_at(x, y);
        // Without a window, or with process id 0, the owner is unknown and every application on
        // the bus is searched.
        const bool by_owner = window && window->process_id != 0;
        auto applications = children_of(bus, desktop_root);
        if (!applications) return std::unexpected(std::move(applications.error()));
        // The first frame that holds the point but could not be matched by title. It is used only
        // after the loops, since a frame with the right title may still follow.
        std::optional<ObjectRef> fallback;
        std::optional<OsError> failure;  // of the first call that failed, for when nothing is found
        const auto remember = [&failure](OsError error) {
            if (!failure) failure = std::move(error);
        };
        for (const ObjectRef& application : *applications) {
            if (by_owner) {
                // One application that fails is skipped, not fatal: it may have left the bus since
                // the list was read.
                const auto pid = process_of(bus, application.bus_name);
                if (!pid) {
                    remember(pid.error());
                    continue;
                }
                if (*pid != window->process_id) continue;
            }
            auto frames = children_of(bus, application);
            if (!frames) {
                remember(frames.error());
                continue;
            }
            // Frames are not tried for a popup: they would hold the point too and would name what
            // the popup covers.
            if (window && window->popup) {
                // A popup is above every window of its application; what lies under it is hidden.
                const ElementRect popup{window->x, window->y, window->x + static_cast<std::int32_t>(window->width),
                                        window->y + static_cast<std::int32_t>(window->height)};
                if (auto found = popup_element_at(bus, *frames, popup, x, y))
                    return std::make_unique<AtspiElement>(*connection, std::move(*found));
                continue;
            }
            for (ObjectRef& frame : *frames) {
                const auto inside = contains(bus, frame, x, y);
                // A frame that cannot answer is remembered and passed over, so the other frames
                // still get their chance.
                if (!inside) remember(inside.error());
                if (!inside || !*inside) continue;
                // Of several frames of the application, the one titled as the window.
                const auto name = text_property(bus, frame, "Name");
                // A name that cannot be read is no failure here; the frame then serves as the
                // fallback, like one with another title.
                if (window && name && *name == window->title)
                    return std::make_unique<AtspiElement>(*connection, deepest_at(bus, std::move(frame), x, y));
                if (!fallback) fallback = std::move(frame);
            }
        }
        // The order of these steps matters: a frame found beats an earlier failure, and a failure
        // beats an empty answer, because the element may belong to the application that did not
        // reply.
        if (fallback) return std::make_unique<AtspiElement>(*connection, deepest_at(bus, std::move(*fallback), x, y));
        if (failure) return std::unexpected(std::move(*failure));
        if (window && window->popup) {
            support::log::warn(log_target, "atspi: nothing accessible in the popup of process {} at ({}, {})",
                               window->process_id, x, y);
        } else if (by_owner) {
            support::log::warn(log_target,
                               "atspi: no frame of process {} (\"{}\") at ({}, {}); {} applications on the bus",
                               window->process_id, window->title, x, y, applications->size());
        } else {
            support::log::warn(log_target, "atspi: no frame at ({}, {}); {} applications on the bus", x, y,
                               applications->size());
        }
        // Finding nothing is logged but is not an error; the caller receives a null Element.
        return Element();
    }

    AutomationResult<std::unique_ptr<TreeWalker>> raw_view_walker() override {
        return std::unique_ptr<TreeWalker>(std::make_unique<AtspiWalker>());
    }

  private:
    std::shared_ptr<X11Desktop> desktop_;
    std::shared_ptr<X11Automation::Bus> bus_;
};

}  // namespace

// Translates an AT-SPI role into a control type, with several roles often sharing one. The number
// comes from the application and may lie outside the known roles; it then ends in the default. The
// mapping sees the role alone, so editable text is ct::text here, and AtspiElement::control_type
// turns it into ct::edit before calling this.
std::int32_t control_type_of_role(int role) {
    switch (static_cast<AtspiRole>(role)) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_PUSH_BUTTON_MENU: return ct::button;
        case ATSPI_ROLE_CALENDAR: return ct::calendar;
        case ATSPI_ROLE_CHECK_BOX: return ct::check_box;
        case ATSPI_ROLE_COMBO_BOX: return ct::combo_box;
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_EDITBAR: return ct::edit;
        case ATSPI_ROLE_LINK: return ct::hyperlink;
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON: return ct::image;
        case ATSPI_ROLE_LIST_ITEM:
        case ATSPI_ROLE_DESCRIPTION_TERM: return ct::list_item;
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return ct::list;
        case ATSPI_ROLE_MENU: return ct::menu;
        case ATSPI_ROLE_MENU_BAR: return ct::menu_bar;
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM: return ct::menu_item;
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
        case ATSPI_ROLE_CAPTION: return ct::text;
        case ATSPI_ROLE_TOOL_BAR: return ct::tool_bar;
        case ATSPI_ROLE_TOOL_TIP: return ct::tool_tip;
        case ATSPI_ROLE_TREE:
        case ATSPI_ROLE_TREE_TABLE: return ct::tree;
        case ATSPI_ROLE_TREE_ITEM: return ct::tree_item;
        // Containers that merely group their content are kept apart from the scrolling, split and
        // layered ones further down, which become ct::pane.
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_FORM:
        case ATSPI_ROLE_LANDMARK: return ct::group;
        case ATSPI_ROLE_TABLE: return ct::table;
        case ATSPI_ROLE_TABLE_CELL: return ct::data_item;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET: return ct::document;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_FILE_CHOOSER:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_APPLICATION: return ct::window;
        case ATSPI_ROLE_SCROLL_PANE:
        case ATSPI_ROLE_VIEWPORT:
        case ATSPI_ROLE_SPLIT_PANE:
        case ATSPI_ROLE_LAYERED_PANE:
        case ATSPI_ROLE_ROOT_PANE:
        case ATSPI_ROLE_GLASS_PANE:
        case ATSPI_ROLE_INTERNAL_FRAME:
        case ATSPI_ROLE_DESKTOP_FRAME: return ct::pane;
        case ATSPI_ROLE_TABLE_COLUMN_HEADER:
        case ATSPI_ROLE_TABLE_ROW_HEADER:
        case ATSPI_ROLE_COLUMN_HEADER:
        case ATSPI_ROLE_ROW_HEADER: return ct::header_item;
        case ATSPI_ROLE_HEADER: return ct::header;
        case ATSPI_ROLE_SEPARATOR: return ct::separator;
        // A row and a cell both become ct::data_item, so the control type alone does not tell them
        // apart.
        case ATSPI_ROLE_TABLE_ROW: return ct::data_item;
        default: return ct::custom;
    }
}

// Opens no connection: Bus does that on the first request, so constructing this succeeds even when
// no accessibility bus answers.
X11Automation::X11Automation(std::shared_ptr<X11Desktop> desktop)
    : desktop_(std::move(desktop)), bus_(std::make_shared<Bus>()) {}

// Instances already handed out hold their own shares of the desktop and the Bus, so they keep
// working after this object is gone.
X11Automation::~X11Automation() = default;

AutomationResult<std::unique_ptr<AutomationInstance>> X11Automation::create_instance() {
    // Connects now, so that a bus that does not answer fails the instance (and a later click
    // tries again).
    if (auto connection = bus_->connection(); !connection) return std::unexpected(std::move(connection.error()));
    // The instance receives the Bus and not the connection just checked, so it picks up a later
    // reconnection by itself.
    return std::unique_ptr<AutomationInstance>(std::make_unique<AtspiInstance>(desktop_, bus_));
}

}  // namespace quorvane::os::x11
