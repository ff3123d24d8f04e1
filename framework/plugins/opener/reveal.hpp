#pragma once

#include <functional>
#include <string>

#include "framework/grants.hpp"
#include "framework/result.hpp"

namespace framework::opener::detail {

// True when the page may open `url`: inside the grant's scopes, and never a local file or a
// ".desktop" launcher.
bool url_allowed(const ResolvedScopes &scopes, std::string_view url);

// Shows `path` selected in the user's file manager (org.freedesktop.FileManager1 over the
// session bus); without one, opens the folder that holds it. Main thread; `done` runs there.
void reveal(const std::string &path, std::function<void(Result<void>)> done);

}  // namespace framework::opener::detail
