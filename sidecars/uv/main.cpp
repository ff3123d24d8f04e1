// Stand-in for the Python package manager shipped beside the executable. It answers the command
// lines Velmor runs, on top of the system's CPython, its venv module and pip.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
        std::puts("uv 0.5.0");
        return 0;
    }
    auto rest = [&](std::size_t from) { return std::vector<std::string>(args.begin() + static_cast<long>(from), args.end()); };
    if (args.size() >= 2 && args[0] == "python" && args[1] == "install")
        return uv_stand_in::python_install(rest(2));
    if (!args.empty() && args[0] == "venv")
        return uv_stand_in::venv(rest(1));
    if (!args.empty() && args[0] == "pip")
        return uv_stand_in::pip_install(rest(1));
    std::fprintf(stderr, "error: unrecognized command line; this uv answers --version, python install, venv and pip install\n");
    return 2;
}
