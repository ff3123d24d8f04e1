#include "gtk/gtk_menu.hpp"

#include <map>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_window.hpp"

namespace framework::gtk {
namespace {

struct Accelerator {
    guint key{0};
    GdkModifierType modifiers{};
};

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == separator && !current.empty()) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

guint key_from_name(const std::string &name)
{
    static const std::map<std::string, guint> named = {
        {"plus", GDK_KEY_plus},        {"minus", GDK_KEY_minus},         {"space", GDK_KEY_space},
        {"enter", GDK_KEY_Return},     {"return", GDK_KEY_Return},       {"esc", GDK_KEY_Escape},
        {"escape", GDK_KEY_Escape},    {"tab", GDK_KEY_Tab},             {"backspace", GDK_KEY_BackSpace},
        {"delete", GDK_KEY_Delete},    {"up", GDK_KEY_Up},               {"down", GDK_KEY_Down},
        {"left", GDK_KEY_Left},        {"right", GDK_KEY_Right},         {"home", GDK_KEY_Home},
        {"end", GDK_KEY_End},          {"pageup", GDK_KEY_Page_Up},      {"pagedown", GDK_KEY_Page_Down},
        {"comma", GDK_KEY_comma},      {"period", GDK_KEY_period},       {"equal", GDK_KEY_equal}};
    if (name.size() == 1)
        return gdk_unicode_to_keyval(g_unichar_tolower(static_cast<gunichar>(static_cast<unsigned char>(name[0]))));
    std::string lower = name;
    for (auto &c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    if (auto found = named.find(lower); found != named.end())
        return found->second;
    guint key = gdk_keyval_from_name(name.c_str());  // F1 ... F24 and other X key names
    return key == GDK_KEY_VoidSymbol ? 0 : key;
}

// "CmdOrCtrl+Shift+R": Command and Control both mean Control here.
Accelerator parse_accelerator(const std::string &text)
{
    Accelerator accelerator;
    auto parts = split(text, '+');
    if (text.ends_with("++"))
        parts.push_back("+");
    if (parts.empty())
        return accelerator;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string part = parts[i];
        for (auto &c : part)
            c = static_cast<char>(g_ascii_tolower(c));
        int mask = accelerator.modifiers;
        if (part == "cmdorctrl" || part == "commandorcontrol" || part == "ctrl" || part == "control" ||
            part == "cmd" || part == "command")
            mask |= GDK_CONTROL_MASK;
        else if (part == "shift")
            mask |= GDK_SHIFT_MASK;
        else if (part == "alt" || part == "option" || part == "altgr")
            mask |= GDK_MOD1_MASK;
        else if (part == "super" || part == "meta")
            mask |= GDK_SUPER_MASK;
        accelerator.modifiers = static_cast<GdkModifierType>(mask);
    }
    accelerator.key = key_from_name(parts.back());
    return accelerator;
}

// Labels use "&" before the access key, as on other desktops; GTK uses "_".
std::string mnemonic_label(const std::string &text)
{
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

std::string role_label(const std::string &role)
{
    static const std::map<std::string, std::string> labels = {
        {"quit", "Quit"},   {"copy", "Copy"},    {"paste", "Paste"},        {"cut", "Cut"},
        {"selectAll", "Select All"}, {"undo", "Undo"}, {"redo", "Redo"},    {"minimize", "Minimize"},
        {"close", "Close Window"},  {"about", "About"}};
    auto found = labels.find(role);
    return found == labels.end() ? role : found->second;
}

struct ItemAction {
    GtkApp *app;
    std::string window;
    std::string id;
    std::string role;
};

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
    auto *action = static_cast<ItemAction *>(data);
    auto *window = dynamic_cast<GtkAppWindow *>(action->app->window(action->window));
    if (!window)
        return;
    if (!action->role.empty())
        run_role(*action->app, *window, action->role);
    else
        action->app->emit_to(action->window, menu_click_event, Json(action->id));
}

void free_action(gpointer data, GClosure *)
{
    delete static_cast<ItemAction *>(data);
}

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
        auto text = item.value("text", role_label(role));
        GtkWidget *widget = gtk_menu_item_new_with_mnemonic(mnemonic_label(text).c_str());
        gtk_widget_set_sensitive(widget, item.value("enabled", true));
        if (item.contains("items")) {
            GtkWidget *submenu = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(submenu), m_accelerators);
            fill(GTK_MENU_SHELL(submenu), item["items"]);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            return widget;
        }
        auto accelerator = parse_accelerator(item.value("accelerator", std::string{}));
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
            Json items = call.args.contains("items") ? call.args["items"] : Json::array();
            responder.resolve(m_app.add_resource(std::make_shared<Json>(std::move(items))));
            return true;
        }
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
        auto *window = dynamic_cast<GtkAppWindow *>(m_app.window(call.window));
        if (!window)
            return Error{ErrorCode::NotFound, "window not found"};
        MenuBuilder builder(m_app, call.window);
        GtkWidget *bar = gtk_menu_bar_new();
        builder.fill(GTK_MENU_SHELL(bar), *items);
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
