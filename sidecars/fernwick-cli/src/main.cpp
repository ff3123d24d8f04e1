/*
 * Turns the command line into one call to the server, the model service or the config printer, and
 * makes that call's result the exit code. The first argument picks the command; for the two
 * serving commands the rest go through one shared option reader, which writes over defaults
 * already held in the options struct. A wrong command line prints to stderr and exits with 2,
 * while help and version print to stdout and exit with 0.
 */
#include "app.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char *usage = "usage: fernwick-cli serve [--hostname HOST] [--port PORT] [--insecure-no-password]\n"
                              "       fernwick-cli model-service [--hostname HOST] [--port PORT] [--script FILE]\n"
                              "       fernwick-cli debug config\n"
                              "       fernwick-cli --version\n";

bool read_port(const std::string &text, std::uint16_t &port)
{
    // The length test keeps std::stoul from throwing: five digits reach 99999 at most, and the
    // range test then refuses 65536 and above. Port 0 passes, and `port` is left alone on a
    // refusal.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto value = std::stoul(text);
    if (value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Reads "--name value" and "--name=value" options into the two common fields and an optional script.
bool read_options(const std::vector<std::string> &args, std::string &hostname, std::uint16_t &port,
                  std::optional<std::string> *script, bool *insecure = nullptr)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // Matched before the value is looked for, as this flag takes none and would otherwise
        // swallow the next argument. A caller that passes no `insecure` gets it refused further
        // down.
        if (name == "--insecure-no-password" && insecure) {
            *insecure = true;
            continue;
        }
        std::string value;
        // Only the first "=" splits, so "--script=a=b" gives the value "a=b". The value is cut out
        // before `name` is shortened, since both come from the same string.
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            std::cerr << "missing value for " << name << "\n";
            return false;
        }
        if (name == "--hostname") {
            hostname = value;
        } else if (name == "--port") {
            if (!read_port(value, port)) {
                std::cerr << "not a port: " << value << "\n";
                return false;
            }
        } else if (name == "--script" && script) {
            *script = value;
        } else {
            std::cerr << "unknown option " << name << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << usage;
        return 2;
    }
    const auto &command = args.front();
    if (command == "--version" || command == "-v" || command == "version") {
        std::cout << FERNWICK_VERSION << "\n";
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage;
        return 0;
    }
    if (command == "debug" && args.size() == 2 && args[1] == "config")
        return fernwick::print_config();
    if (command == "serve") {
        fernwick::ServeOptions options;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (!read_options(rest, options.hostname, options.port, nullptr, &options.insecure_no_password))
            return 2;
        return fernwick::serve(options);
    }
    if (command == "model-service") {
        fernwick::ModelServiceOptions options;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (!read_options(rest, options.hostname, options.port, &options.script))
            return 2;
        return fernwick::serve_model(options);
    }
    std::cerr << usage;
    return 2;
}
