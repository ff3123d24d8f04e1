#pragma once

#include <string>

#include "framework/app.hpp"

namespace velmor::setup {

// The page script that tells the page whether updates are offered.
std::string initialization_script(bool updater_enabled);

// The page script that points the page at another host of the online services (a local stand-in)
// when `address` is an http(s) origin; empty otherwise, so the page keeps the product's address.
std::string online_services_script(std::string_view address);

// The page script that lets end-to-end tests start past the login page: only when the app runs
// under automation (`VELMOR_WEBDRIVER` is "1") and `VELMOR_E2E_SIGNED_IN` is "1"; empty otherwise.
std::string e2e_signed_in_script(const char *webdriver, const char *signed_in);

// The window size: the primary monitor's in logical points, 1920 x 1080 when unknown.
framework::LogicalSize main_window_size(const std::optional<framework::Monitor> &monitor);

// Runs once when the event loop is ready: window `main`, the engine configuration step, the
// supervisor's state and the background tasks. Fatal errors end the process.
framework::SetupHook make_setup_hook(bool updater_enabled);

}  // namespace velmor::setup
