#pragma once

#include <memory>

#include "framework/context.hpp"

namespace velmor::context {

// The application context handed to the framework: configuration, package information, default
// window icon, grants, the embedded page assets and the page scripts. Every value is a constant
// of the program; nothing is read from the environment or from disk. Any thread.
framework::Context build_context();

// The parts of the context, for callers and tests that need only one of them.
framework::AppConfig build_config();
framework::PackageInfo build_package_info();
framework::Icon default_window_icon();
framework::GrantSet build_grant_set();
// The page's files compiled into the program, behind the framework's asset interface.
std::unique_ptr<framework::AssetProvider> make_embedded_assets();

}  // namespace velmor::context
