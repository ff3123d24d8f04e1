#pragma once

#include <string>

namespace framework {
class Window;
}

// Adds a script that runs at the start of every document of the window's web view, after the
// page API scripts, and also runs it in the document that is already there.
namespace framework::plugin_support {
void add_document_script(Window &window, const std::string &source);
}
