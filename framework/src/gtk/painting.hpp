#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace framework::gtk {

// Whether this machine has a graphics device WebKit can paint with: a DRM render or card node under
// `dev/dri`, or NVIDIA's proprietary device. Without one, OpenGL is Mesa's software rasteriser.
bool has_graphics_device(const std::filesystem::path &dev = "/dev");

// WebKit paints pages with Skia on the GPU by default. On a software rasteriser that is far slower
// than Skia's own CPU painting: a page change can keep the painting threads busy for a second, and
// the page gets no animation frame meanwhile. So without a graphics device the web processes paint
// on the CPU, unless the user chose through WEBKIT_SKIA_ENABLE_CPU_RENDERING. Call before the first
// web view exists, as the web processes take their environment from this process.
void choose_painting(const std::filesystem::path &dev = "/dev");

// Without a graphics device WebKit composites every frame with the software rasteriser, and by default
// it draws the whole view again for any change: a spinner of 18 pixels cost as much as a new page,
// over a tenth of a second of CPU per frame in a window of 1920×1055. Told to use what each frame
// damaged, it redraws only that part. An area that scrolls on the compositor's thread is a layer of
// its own, and on the software rasteriser every scroll of it, and every change in a page holding it,
// composited the whole window again: a list scrolling 120 px a frame drew a frame in about 0.1-0.16 s,
// a reply that follows its newest text kept the rasteriser's threads at 1.3-1.9 cores. Such areas
// scroll on the page's own thread there instead, painted like any other change. Makes both changes
// in `settings` on such a machine; returns whether this WebKit knew both switches.
bool choose_compositing(WebKitSettings *settings, const std::filesystem::path &dev = "/dev");

}  // namespace framework::gtk
