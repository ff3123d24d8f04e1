// Stand-in for the Python package manager shipped beside the executable.
// It answers `--version`; the managed Python environment grows it further.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts("uv 0.5.0");
        return 0;
    }
    std::fprintf(stderr, "error: this uv build supports only --version\n");
    return 2;
}
