#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Files for the shell's tests: each test binary runs with a HOME of its own (see velmor_test), and
// every folder made here lies below it.
namespace velmor::testing {

// A fresh folder under the test's HOME, in `group`, removed at the end.
class TempFolder {
public:
    explicit TempFolder(std::string_view group = "tests");
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes `text` as the whole file, making its folders first.
void write_text(const std::filesystem::path &file, const std::string &text);
// The whole file as bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path &file);

}  // namespace velmor::testing
