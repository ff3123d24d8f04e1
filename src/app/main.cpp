// Process entry: builds the application context, opens window `main` once the loop runs.
#include <iostream>

#include "framework/app.hpp"
#include "velmor/context/context.hpp"

int main(int argc, char **argv)
{
    framework::Context context = velmor::context::build_context();
    framework::WindowConfig main_window;
    for (const auto &record : context.config.windows) {
        if (record.label == "main")
            main_window = record;
    }

    framework::AppBuilder builder;
    builder.setup([main_window](framework::App &app) {
        if (auto window = app.create_window(main_window, {}); !window) {
            std::cerr << "Velmor: the main window could not be created: " << window.error().message << '\n';
            app.exit(1);
        }
    });

    auto app = builder.build(std::move(context), argc, argv);
    if (!app) {
        std::cerr << "Velmor: running the application failed: " << app.error().message << '\n';
        return 1;
    }
    return framework::run(std::move(*app), {});
}
