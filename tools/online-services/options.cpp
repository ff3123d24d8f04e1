/*
 * Turns the command line into a checked Options value, a request for help, or an error text. One
 * loop walks the arguments and writes each value through a table from option name to field, while
 * --port is converted separately. Checks on the finished settings run after the loop, so they
 * don't depend on option order. The first problem found ends parsing, and a repeated option keeps
 * its last value.
 */
#include "options.hpp"

#include "http_server.hpp"

#include <charconv>
#include <map>

namespace online_services {

const char *const usage_text =
    "usage: velmor-online-services --data DIR [--host 127.0.0.1] [--port N] [--model-service URL]\n"
    "       [--speech-text TEXT] [--speech-tidied TEXT] [--speech-key KEY] [--wechat-access-token TOKEN]\n"
    "       [--python-builds DIR] [--python-packages DIR] [--update-feed FILE]\n"
    "A local stand-in of the product's online services, for offline runs and tests (loopback only).\n";

namespace {

// Judges only the part between the scheme and the first slash, so localhost:9000/v1 after the
// scheme is passed on as localhost:9000. The scheme match is case-sensitive, and https is refused.
bool is_loopback_http_base(const std::string &url)
{
    constexpr std::string_view scheme = "http://";
    if (url.rfind(scheme, 0) != 0)
        return false;
    auto rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    return is_loopback_host_header(rest.substr(0, slash));
}

}  // namespace

std::variant<Options, HelpRequested, std::string> parse_options(const std::vector<std::string> &args)
{
    Options options;
    // Both tables point into the local options object, which must therefore outlive them and stay
    // in place during the loop.
    std::map<std::string, std::string *> texts{
        {"--host", &options.host},
        {"--model-service", &options.model_service},
        {"--speech-text", &options.speech_text},
        {"--speech-tidied", &options.speech_tidied},
        {"--speech-key", &options.speech_key},
        {"--wechat-access-token", &options.wechat_access_token},
    };
    std::map<std::string, std::filesystem::path *> paths{
        {"--data", &options.data},
        {"--python-builds", &options.python_builds},
        {"--python-packages", &options.python_packages},
        {"--update-feed", &options.update_feed},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool has_value = false;
        if (name == "--help" || name == "-h")
            return HelpRequested{};
        // Splits at the first equals sign, so --speech-text=a=b yields a=b. An empty value, as in
        // --host=, still counts as given and leaves the next argument alone.
        if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            has_value = true;
        }
        const bool known = texts.contains(name) || paths.contains(name) || name == "--port";
        if (!known)
            return "Unknown option " + name;
        if (!has_value) {
            if (i + 1 >= args.size())
                return "Option " + name + " needs a value";
            value = args[++i];
        }
        if (name == "--port") {
            unsigned number = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The end check rejects trailing text such as 80x; 65535 is the largest number the
            // uint16_t field holds.
            if (error != std::errc{} || end != value.data() + value.size() || number > 65535)
                return "Not a port number: " + value;
            options.port = static_cast<std::uint16_t>(number);
        } else if (auto text = texts.find(name); text != texts.end()) {
            *text->second = value;
        } else {
            *paths.at(name) = value;
        }
    }
    if (options.data.empty())
        return std::string{"Missing --data DIR (the folder that keeps accounts and records)"};
    if (!is_loopback_host(options.host))
        return "Refusing to listen on " + options.host + ": the online services stand-in answers on loopback addresses only";
    if (!options.model_service.empty()) {
        // Must precede the address check: a value ending in /v1// is stored ending in /v1, and a
        // bare scheme loses its slashes and is then refused.
        while (options.model_service.ends_with('/'))
            options.model_service.pop_back();
        if (!is_loopback_http_base(options.model_service))
            return "--model-service must be an http:// address on this machine (loopback), not " + options.model_service;
    }
    if (options.speech_text.empty())
        return std::string{"--speech-text must not be empty"};
    if (options.wechat_access_token.empty())
        return std::string{"--wechat-access-token must not be empty"};
    return options;
}

}  // namespace online_services
