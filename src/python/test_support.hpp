#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "testing/files.hpp"

// Temporary folders, environment variables and small scripts for the Python module's tests.
namespace velmor::python::testing {

// A fresh folder under the test's HOME, removed at the end.
struct TempFolder : velmor::testing::TempFolder {
    TempFolder() : velmor::testing::TempFolder{"python-tests"} {}
};

// Sets (or, with nullopt, unsets) an environment variable and restores it at the end.
class ScopedVariable {
public:
    ScopedVariable(std::string name, std::optional<std::string> value);
    ~ScopedVariable();

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Writes an executable /bin/sh script with `body` after the first line.
void write_script(const std::filesystem::path &path, const std::string &body);

// A fake interpreter: `--version` prints `version_line`; `-c ...` prints `code_output` and exits with `code_exit`.
void write_fake_python(const std::filesystem::path &path, const std::string &version_line,
                       const std::string &code_output, int code_exit = 0);

}  // namespace velmor::python::testing
