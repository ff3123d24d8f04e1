#pragma once

namespace framework::gtk {

class GtkApp;

// Lets WebKitWebDriver drive window `main`. Only called when the environment asks for it.
void enable_automation(GtkApp &app);

}  // namespace framework::gtk
