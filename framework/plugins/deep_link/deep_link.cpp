/*
 * Finds the app's own links among command-line arguments and hands them to pages. At start the
 * plugin settles its schemes, then filters the process's arguments with them, and get_current
 * gives out the result. A later launch comes in through deliver, which filters in the same way,
 * replaces the stored links and emits an event. initialize has to come first, since without
 * schemes no argument matches.
 */
#include "framework/plugins/deep_link.hpp"

#include "deep_link_plugin.hpp"

#include "framework/app.hpp"
#include "framework/plugins/simple_plugins.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace framework::deep_link {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::vector<std::string> schemes_in(const Json &settings)
{
    std::vector<std::string> schemes;
    // value() throws on JSON that is not an object, hence a type test before each lookup.
    // {"desktop":{"schemes":["velmor",5,""]}} gives just "velmor".
    if (!settings.is_object())
        return schemes;
    auto desktop = settings.value("desktop", Json::object());
    if (!desktop.is_object())
        return schemes;
    for (const auto &scheme : desktop.value("schemes", Json::array()))
        if (scheme.is_string() && !scheme.get<std::string>().empty())
            schemes.push_back(scheme.get<std::string>());
    return schemes;
}

}  // namespace

std::vector<std::string> urls_in(const std::vector<std::string> &args, const std::vector<std::string> &schemes)
{
    std::vector<std::string> urls;
    for (const auto &arg : args)
        for (const auto &scheme : schemes)
            if (arg.size() > scheme.size() + 1 && starts_with_ignoring_case(arg, scheme + ":")) {
                urls.push_back(arg);
                break;
            }
    return urls;
}

std::vector<std::string> schemes_of(const AppConfig &config)
{
    auto found = config.plugins.find("deep-link");
    return found == config.plugins.end() ? std::vector<std::string>{} : schemes_in(found->second);
}

}  // namespace framework::deep_link

namespace framework::deep_link::detail {

std::vector<std::string> launch_arguments()
{
    std::ifstream input("/proc/self/cmdline", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument ends with a NUL: "a\0b\0" gives "a" and "b", and start then equals the size,
    // so no empty argument follows.
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

Result<void> DeepLinkPlugin::initialize(App &app, const Json &settings)
{
    m_schemes = schemes_in(settings);
    if (m_schemes.empty())
        m_schemes = schemes_of(app.context().config);
    m_current = urls_in(launch_arguments(), m_schemes);
    return {};
}

bool DeepLinkPlugin::handle(App &, std::string_view command, Invocation &, Responder &responder)
{
    if (command != "get_current")
        return false;
    responder.resolve(m_current.empty() ? Json(nullptr) : Json(m_current));
    return true;
}

void DeepLinkPlugin::deliver(App &app, const std::vector<std::string> &args)
{
    auto urls = urls_in(args, m_schemes);
    // A later launch without links leaves the stored ones in place.
    if (urls.empty())
        return;
    // Stored before the event goes out, so a page that reacts with get_current gets the new links.
    m_current = urls;
    app.emit(new_url_event, Json(urls));
}

}  // namespace framework::deep_link::detail

namespace framework::plugins {

std::unique_ptr<Plugin> deep_link() { return std::make_unique<deep_link::detail::DeepLinkPlugin>(); }

}  // namespace framework::plugins
