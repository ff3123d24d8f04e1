/*
 * Gathers the fixed texts as compile-time constants that callers copy into errors and events.
 * Those that end in a space are prefixes to which the caller adds a detail; the rest are used
 * whole.
 */
#pragma once

#include <string_view>

// The texts the managed Python environment answers with; the page shows some of them as they stand.
namespace velmor::python::messages {

inline constexpr std::string_view no_home = "Cannot determine home directory";
inline constexpr std::string_view env_not_set_up = "Python environment not set up";
// The answer of install_packages(); the shorter text above belongs to get_python_path.
inline constexpr std::string_view env_not_set_up_run_setup = "Python environment not set up. Run setup first.";

inline constexpr std::string_view uv_lookup_failed = "Failed to create uv sidecar command: ";
inline constexpr std::string_view uv_not_found = "no uv program at ";
inline constexpr std::string_view uv_run_failed = "Failed to run uv: ";
// Can follow a step's own prefix, as in "Failed to create venv: uv command failed: bad venv".
inline constexpr std::string_view uv_failed = "uv command failed: ";
inline constexpr std::string_view uv_unavailable = "uv 工具不可用，请重新安装 Velmor。";

inline constexpr std::string_view install_python_failed = "Failed to install Python: ";
inline constexpr std::string_view create_directory_failed = "Failed to create directory: ";
inline constexpr std::string_view create_venv_failed = "Failed to create venv: ";
inline constexpr std::string_view install_packages_failed = "Failed to install packages: ";
inline constexpr std::string_view remove_env_failed = "Failed to remove Python environment: ";
inline constexpr std::string_view installed_prefix = "Installed: ";

inline constexpr std::string_view setup_already_running = "Python 环境正在安装，请等待当前安装结束。";
// Also compared in environment.cpp to tell a cancelled step from a failed one, so it must not gain
// a prefix.
inline constexpr std::string_view setup_cancelled = "Installation cancelled by user";
inline constexpr std::string_view bad_package = "Invalid package specification: ";

// Travels in the error field of the verify event, not in a returned error.
inline constexpr std::string_view verification_failed_text = "安装验证失败，请重试";

}  // namespace velmor::python::messages
