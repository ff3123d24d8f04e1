/*
 * Swaps environment variables for the length of a scope and writes small executable scripts, among
 * them a fake Python.
 */
#include "python/test_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace velmor::python::testing {

namespace fs = std::filesystem;

ScopedVariable::ScopedVariable(std::string name, std::optional<std::string> value) : m_name(std::move(name))
{
    // Copied before the change, because setenv may invalidate the pointer from getenv. A variable
    // that was unset leaves m_previous empty, so the destructor unsets it again.
    if (const char *previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedVariable::~ScopedVariable()
{
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

void write_script(const fs::path &path, const std::string &body)
{
    fs::create_directories(path.parent_path());
    // The temporary stream closes the file when this statement ends; Linux refuses to execute a
    // file still open for writing.
    std::ofstream{path} << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

void write_fake_python(const fs::path &path, const std::string &version_line, const std::string &code_output,
                       int code_exit)
{
    // Both texts land inside single quotes, so neither may contain one.
    write_script(path, "if [ \"$1\" = --version ]; then echo '" + version_line + "'; exit 0; fi\n"
                       "if [ \"$1\" = -c ]; then echo '" + code_output + "'; exit " + std::to_string(code_exit) + "; fi\n"
                       "exit 2\n");
}

}  // namespace velmor::python::testing
