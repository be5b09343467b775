// A small GTK application for the tests of the X11 desktop: one window with labelled buttons.
//
//   quorvane-test-buttons --title TITLE --at X,Y [--buttons "Save,Open"]
//
// Once the window is on screen it prints one JSON line: its X window, process id and each
// button's name and rectangle on the root window. Each click on a button prints
// `{"clicked": "<name>"}`.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct App {
    GtkWidget* window = nullptr;
    std::vector<GtkWidget*> buttons;
    bool reported = false;
};

std::string json_text(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') out.push_back('\\');
        out.push_back(*c);
    }
    return out + "\"";
}

gboolean report(gpointer data) {
    auto* app = static_cast<App*>(data);
    if (app->reported) return G_SOURCE_REMOVE;
    app->reported = true;
    std::string line = "{\"window\": " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(app->window))) +
                       ", \"pid\": " + std::to_string(getpid()) + ", \"buttons\": [";
    for (std::size_t i = 0; i < app->buttons.size(); ++i) {
        GtkWidget* button = app->buttons[i];
        GtkAllocation allocation;
        gtk_widget_get_allocation(button, &allocation);
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
        // Buttons without a window of their own are placed within their parent's.
        if (!gtk_widget_get_has_window(button)) {
            x += allocation.x;
            y += allocation.y;
        }
        if (i) line += ", ";
        line += "{\"name\": " + json_text(gtk_button_get_label(GTK_BUTTON(button))) + ", \"x\": " + std::to_string(x) +
                ", \"y\": " + std::to_string(y) + ", \"w\": " + std::to_string(allocation.width) +
                ", \"h\": " + std::to_string(allocation.height) + "}";
    }
    line += "]}";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    // Reported after the first frame is drawn, then the compositor has had a moment.
    g_timeout_add(300, report, data);
    return FALSE;
}

void on_clicked(GtkButton* button, gpointer) {
    std::printf("{\"clicked\": %s}\n", json_text(gtk_button_get_label(button)).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* title = "Quorvane Test Buttons";
    int x = 100;
    int y = 100;
    std::string names = "Save,Open";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
        if (std::strcmp(argv[i], "--at") == 0) std::sscanf(argv[i + 1], "%d,%d", &x, &y);
        if (std::strcmp(argv[i], "--buttons") == 0) names = argv[i + 1];
    }
    g_set_prgname("quorvane-test-buttons");
    gdk_set_allowed_backends("x11");
    gtk_init(nullptr, nullptr);

    App app;
    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(app.window), title);
    gtk_window_set_default_size(GTK_WINDOW(app.window), 360, 200);
    gtk_window_move(GTK_WINDOW(app.window), x, y);
    g_signal_connect(app.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
    gtk_container_set_border_width(GTK_CONTAINER(box), 40);
    gtk_container_add(GTK_CONTAINER(app.window), box);
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t end = names.find(',', start);
        const std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        GtkWidget* button = gtk_button_new_with_label(name.c_str());
        gtk_widget_set_size_request(button, 120, 60);
        g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), nullptr);
        gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
        app.buttons.push_back(button);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    g_signal_connect_after(app.window, "draw", G_CALLBACK(on_draw), &app);
    gtk_widget_show_all(app.window);
    gtk_main();
    return 0;
}
