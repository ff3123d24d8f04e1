/*
 * Gives tests a scratch folder of their own and whole-file byte reads and writes.
 */
#include "testing/files.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace velmor::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view group)
{
    static std::atomic<int> counter{0};
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        throw std::runtime_error("HOME is not set");
    // The process id separates running test binaries and the counter separates folders within one,
    // as in 4711-0 and 4711-1.
    m_path = fs::path{home} / group / (std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // An earlier process with the same id may have left files here.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    // With an error code, remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void write_text(const fs::path &file, const std::string &text)
{
    fs::create_directories(file.parent_path());
    std::ofstream out{file, std::ios::binary};
    out << text;
}

std::string read_text(const fs::path &file)
{
    std::ifstream in{file, std::ios::binary};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace velmor::testing
