#include "velmor/context/context.hpp"

#include <charconv>
#include <span>
#include <string_view>

namespace velmor::context {
namespace {

constexpr std::string_view product_name = "Velmor";
constexpr std::string_view identifier = "ai.velmor.desktop";
constexpr std::string_view version_text = VELMOR_VERSION;

// The update feed: our web site first, then the latest release of the public repository.
constexpr std::string_view update_endpoints[] = {
    "https://velmor.ai/velmor-updates/latest.json",
    "https://github.com/velmor-ai/velmor/releases/latest/download/latest.json",
};

// Base64 of the minisign public-key file (comment line with the key id, then the key line).
// The secret half never leaves the release machine.
constexpr std::string_view update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjBBQkZFNDhENDBGRkNDRQpSV1RPL0EvVVNQNnJJRi8v"
    "YUFWOVhUWDRzK2VUdVkzNG1vV2R0WkpSODMvV0dqenJiU2lUdXJJTgo=";
static_assert(update_public_key.size() == 152);

// The PDF preview's frame is a host of the app scheme of its own: WebKit's PDF viewer draws the
// document there, away from the app's page, its storage and its page API.
constexpr std::string_view pdf_preview_host = "pdf-preview";

std::string joined_policy(std::span<const std::string> directives)
{
    std::string policy;
    for (const auto &directive : directives)
        policy += (policy.empty() ? "" : "; ") + directive;
    return policy;
}

// What the app's pages may load. Scripts come only from the app itself (WebAssembly compiled from
// them); styles may be inline, since typeset math and highlighted code carry style attributes. The
// network is the engine and the local stand-ins on loopback, the product's online services (whose
// login QR codes are images) and speech service, and the diagram editor's page in its frame (on
// loopback when a local stand-in serves it). Nothing from an answer or a previewed document can load
// a remote script, style sheet, image or frame, or send a form.
std::string page_policy()
{
    const std::string loopback = "http://127.0.0.1:* http://localhost:*";
    const std::string online_services = "https://api.velmor.ai";
    const std::string directives[] = {
        "default-src 'self'",
        "script-src 'self' 'wasm-unsafe-eval'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data: blob: file: " + loopback + " " + online_services,
        "font-src 'self' data:",
        "media-src 'self' data: blob:",
        "connect-src 'self' data: blob: " + loopback + " ws://127.0.0.1:* ws://localhost:* " + online_services +
            " https://api.siliconflow.cn",
        "worker-src 'self' blob:",
        "frame-src 'self' blob: velmor-app://" + std::string{pdf_preview_host} + " " + loopback +
            " https://embed.diagrams.net",
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    return joined_policy(directives);
}

// The PDF frame runs its own script, which turns the bytes the app posts into a document of its
// origin; the viewer's document inherits this policy and sizes its parts with inline styles. Only
// the app's page may hold the frame.
std::string pdf_preview_policy()
{
    const std::string directives[] = {
        "default-src 'none'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "frame-ancestors velmor-app://localhost",
        "base-uri 'none'",
        "form-action 'none'",
    };
    return joined_policy(directives);
}

framework::WindowConfig main_window()
{
    framework::WindowConfig window;
    window.label = "main";
    window.create = false;  // the set-up hook builds it, sized to the monitor
    window.url = "/";
    window.drag_drop_enabled = false;  // dropped files reach the page as DOM drop events
    window.center = false;
    window.width = 800;
    window.height = 600;
    window.resizable = window.maximizable = window.minimizable = window.closable = true;
    window.title = std::string{product_name};
    window.fullscreen = false;
    window.focus = true;
    window.focusable = true;
    window.transparent = false;
    window.maximized = false;
    window.visible = true;
    window.decorations = true;
    window.always_on_bottom = window.always_on_top = false;
    window.visible_on_all_workspaces = false;
    window.content_protected = false;
    window.skip_taskbar = false;
    window.title_bar_style = framework::TitleBarStyle::Overlay;  // the page draws its own title bar
    window.traffic_light_position = std::pair{12.0, 18.0};
    window.hidden_title = true;
    window.accept_first_mouse = false;
    window.shadow = true;
    window.incognito = false;
    window.zoom_hotkeys_enabled = false;  // the page handles its own zoom keys
    window.browser_extensions_enabled = false;
    window.use_https_scheme = false;
    window.javascript_disabled = false;
    window.allow_link_preview = true;
    window.disable_input_accessory_view = false;
    window.scroll_bar_style = "default";
    return window;
}

framework::Json plugin_settings_updater()
{
    auto endpoints = framework::Json::array();
    for (auto endpoint : update_endpoints)
        endpoints.push_back(endpoint);
    return {{"endpoints", endpoints}, {"pubkey", update_public_key}};
}

}  // namespace

framework::AppConfig build_config()
{
    framework::AppConfig config;
    config.product_name = std::string{product_name};
    config.main_binary_name = std::string{product_name};
    config.version = std::string{version_text};
    config.identifier = std::string{identifier};
    config.windows = {main_window()};
    config.security = framework::SecurityConfig{};  // nothing frozen, no asset protocol
    config.security.csp = page_policy();
    config.security.frame_hosts = {{std::string{pdf_preview_host}, pdf_preview_policy()}};
    config.with_global_page_api = true;
    config.macos_private_api = true;
    config.dev_url = "http://localhost:1420/";
    config.frontend_dist = "../dist";
    config.bundle_icons = {"icons/prod/32x32.png", "icons/prod/128x128.png", "icons/prod/128x128@2x.png",
                           "icons/prod/icon.icns", "icons/prod/icon.ico"};
    config.external_bins = {"sidecars/fernwick-cli", "sidecars/uv"};
    config.plugins["deep-link"] = {{"desktop", {{"schemes", framework::Json::array({"velmor"})}}}};
    config.plugins["updater"] = plugin_settings_updater();
    return config;
}

framework::PackageInfo build_package_info()
{
    framework::PackageInfo package;
    package.name = std::string{product_name};
    package.version = framework::parse_semver(version_text).value_or(framework::SemanticVersion{});
    package.version_text = std::string{version_text};
    package.authors = "Velmor Team";
    package.description = "Velmor - AI Desktop Agent";
    package.package_name = "velmor-desktop";
    return package;
}

}  // namespace velmor::context
