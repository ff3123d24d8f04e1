/*
 * Turns a menu description in JSON into a GTK menu bar and routes the chosen items. The page first
 * stores a description as a resource and gets its id, then asks to show that id in its own window.
 * Showing builds new widgets each time through MenuBuilder, so one description can be shown
 * repeatedly. A chosen item either performs its role here or sends its id to the page as an event.
 */
#include "gtk/gtk_menu.hpp"

#include <map>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"
#include "gtk/menu_accelerator.hpp"

namespace framework::gtk {
namespace {

// Labels use "&" before the access key, as on other desktops; GTK uses "_".
std::string mnemonic_label(const std::string &text)
{
    // "Save && E&xit_1" becomes "Save & E_xit__1": a doubled "&" is a literal one, a single "&"
    // marks the key, and "_" is doubled so that GTK shows it.
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_')
            label += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&')
            label += '&', ++i;
        else if (text[i] == '&')
            label += '_';
        else
            label += text[i];
    }
    return label;
}

// A role without an entry is its own label, so an empty role gives an empty text.
std::string role_label(const std::string &role)
{
    static const std::map<std::string, std::string> labels = {
        {"quit", "Quit"},   {"copy", "Copy"},    {"paste", "Paste"},        {"cut", "Cut"},
        {"selectAll", "Select All"}, {"undo", "Undo"}, {"redo", "Redo"},    {"minimize", "Minimize"},
        {"close", "Close Window"},  {"about", "About"}};
    auto found = labels.find(role);
    return found == labels.end() ? role : found->second;
}

// What an item needs when it is chosen. It names the window by label instead of pointing at it,
// because the window may be gone by then. The signal connection owns it, and free_action deletes
// it.
struct ItemAction {
    GtkApp *app;
    std::string window;
    std::string id;
    std::string role;
};

// Editing roles go to the web view as WebKit commands and act on the page's own selection and undo
// history. A role that matches nothing here does nothing.
void run_role(GtkApp &app, GtkAppWindow &window, const std::string &role)
{
    static const std::map<std::string, const char *> editing = {
        {"copy", WEBKIT_EDITING_COMMAND_COPY},   {"paste", WEBKIT_EDITING_COMMAND_PASTE},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO}};
    if (auto command = editing.find(role); command != editing.end()) {
        if (window.view())
            webkit_web_view_execute_editing_command(window.view(), command->second);
    } else if (role == "quit") {
        app.exit(0);
    } else if (role == "minimize") {
        window.minimize();
    } else if (role == "close") {
        window.close();
    } else if (role == "about") {
        const auto &context = app.context();
        gtk_show_about_dialog(GTK_WINDOW(window.native_window()), "program-name", context.config.product_name.c_str(),
                              "version", context.config.version.c_str(), nullptr);
    }
}

void on_item_activate(GtkMenuItem *, gpointer data)
{
    // The lookup skips destroyed windows, so a late activation ends here.
    auto *action = static_cast<ItemAction *>(data);
    auto *window = dynamic_cast<GtkAppWindow *>(action->app->window(action->window));
    if (!window)
        return;
    // An item with a role is handled natively, and the page gets no click event for it.
    if (!action->role.empty())
        run_role(*action->app, *window, action->role);
    else
        action->app->emit_to(action->window, menu_click_event, Json(action->id));
}

void free_action(gpointer data, GClosure *)
{
    delete static_cast<ItemAction *>(data);
}

// Builds the widgets of one menu bar around one accelerator group. The builder drops its reference
// at the end, so the window must take its own before that.
class MenuBuilder {
public:
    MenuBuilder(GtkApp &app, std::string window) : m_app(app), m_window(std::move(window)), m_accelerators(gtk_accel_group_new()) {}
    ~MenuBuilder() { g_object_unref(m_accelerators); }
    MenuBuilder(const MenuBuilder &) = delete;
    MenuBuilder &operator=(const MenuBuilder &) = delete;

    GtkAccelGroup *accelerators() const { return m_accelerators; }

    void fill(GtkMenuShell *shell, const Json &items)
    {
        if (!items.is_array())
            return;
        // Entries that are not objects give no widget and are passed over.
        for (const auto &item : items) {
            if (GtkWidget *widget = make_item(item))
                gtk_menu_shell_append(shell, widget);
        }
    }

private:
    GtkWidget *make_item(const Json &item)
    {
        if (!item.is_object())
            return nullptr;
        if (item.value("separator", false))
            return gtk_separator_menu_item_new();
        auto role = item.value("role", std::string{});
        // An explicit text wins over the role's standard label.
        auto text = item.value("text", role_label(role));
        GtkWidget *widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(text).c_str());
        gtk_widget_set_sensitive(widget, item.value("enabled", true));
        // An item with children only opens its submenu: it returns before an accelerator or action
        // is attached. The children share the same accelerator group, so their shortcuts work from
        // the window too.
        if (item.contains("items")) {
            GtkWidget *submenu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(submenu), m_accelerators);
            fill(GTK_MENU_SHELL(submenu), item["items"]);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            return widget;
        }
        auto accelerator = parse_accelerator(item.value("accelerator", std::string{}));
        // Key 0 means there is no usable accelerator, and the item is then reached by menu alone.
        if (accelerator.key != 0)
            gtk_widget_add_accelerator(widget, "activate", m_accelerators, accelerator.key, accelerator.modifiers,
                                       GTK_ACCEL_VISIBLE);
        auto *action = new ItemAction{&m_app, m_window, item.value("id", std::string{}), role};
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), action, free_action, GConnectFlags{});
        return widget;
    }

    GtkApp &m_app;
    std::string m_window;
    GtkAccelGroup *m_accelerators;
};

class MenuPlugin final : public Plugin {
public:
    explicit MenuPlugin(GtkApp &app) : m_app(app) {}

    std::string_view name() const override { return "menu"; }

    bool handle(App &, std::string_view command, Invocation &call, Responder &responder) override
    {
        if (command == "new" || command == "create_default") {
            // Without items the stored description is an empty array, which shows as an empty bar.
            Json items = call.args.contains("items") ? call.args["items"] : Json::array();
            responder.resolve(m_app.add_resource(std::make_shared<Json>(std::move(items))));
            return true;
        }
        // Both commands do the same: the bar goes to the calling window.
        if (command == "set_as_app_menu" || command == "set_as_window_menu") {
            responder.answer(show(call, command));
            return true;
        }
        return false;
    }

private:
    Result<Json> show(const Invocation &call, std::string_view command)
    {
        auto id = core::required_arg<std::uint64_t>(call, "rid", command);
        if (!id)
            return std::move(id).error();
        auto items = std::static_pointer_cast<Json>(m_app.resource(*id));
        if (!items)
            return Error{ErrorCode::NotFound, "menu not found"};
        // The menu and the window are both checked before any widget is made, so a failed call
        // leaves nothing behind.
        auto *window = dynamic_cast<GtkAppWindow *>(m_app.window(call.window));
        if (!window)
            return Error{ErrorCode::NotFound, "window not found"};
        MenuBuilder builder(m_app, call.window);
        GtkWidget *bar = gtk_menu_bar_new();
        builder.fill(GTK_MENU_SHELL(bar), *items);
        // The window takes its own reference to the accelerators here, before the builder releases
        // its one.
        window->set_menu_bar(bar, builder.accelerators());
        return Json(nullptr);
    }

    GtkApp &m_app;
};

}  // namespace

std::unique_ptr<Plugin> make_menu_plugin(GtkApp &app)
{
    return std::make_unique<MenuPlugin>(app);
}

}  // namespace framework::gtk
