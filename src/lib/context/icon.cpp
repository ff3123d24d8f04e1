/*
 * Draws the 32 by 32 window icon at compile time, four bytes per pixel, and copies the finished
 * pixels into a framework icon on request.
 */
#include "velmor/context/context.hpp"

#include <array>
#include <cstdint>

namespace velmor::context {
namespace {

constexpr std::uint32_t icon_size = 32;
using IconPixels = std::array<std::uint8_t, icon_size * icon_size * 4>;

constexpr bool inside_rounded_square(int x, int y)
{
    constexpr int radius = 7;
    // Distance past the straight part of an edge, 0 in the middle. Pixel (0,0) gives 7 and 7, and
    // 98 > 49 puts it outside; (0,7) gives 7 and 0, and 49 is still inside.
    auto corner_distance = [](int v) { return v < radius ? radius - v : (v > 31 - radius ? v - (31 - radius) : 0); };
    int dx = corner_distance(x), dy = corner_distance(y);
    return dx * dx + dy * dy <= radius * radius;
}

// A "V" made of two strokes from the top corners to the bottom middle.
constexpr bool on_letter(int x, int y)
{
    if (y < 8 || y > 24)
        return false;
    // Row 8 has strokes at 8 to 10 and 21 to 23; at row 24 they overlap, at 15 to 17 and 14 to 16.
    int offset = (y - 8) * 7 / 16;  // the strokes move 7 pixels inwards over 16 rows
    int left = 8 + offset, right = 23 - offset;
    return (x >= left && x <= left + 2) || (x >= right - 2 && x <= right);
}

constexpr IconPixels draw_icon()
{
    // The zero fill matters: skipped corner pixels keep alpha 0.
    IconPixels pixels{};
    for (int y = 0; y < int(icon_size); ++y) {
        for (int x = 0; x < int(icon_size); ++x) {
            auto *pixel = &pixels[(y * icon_size + x) * 4];
            if (!inside_rounded_square(x, y))
                continue;  // transparent
            bool letter = on_letter(x, y);
            pixel[0] = letter ? 0xF8 : 0x2B;
            pixel[1] = letter ? 0xF7 : 0x5C;
            pixel[2] = letter ? 0xF7 : 0xE6;
            pixel[3] = 0xFF;
        }
    }
    return pixels;
}

constexpr IconPixels icon_pixels = draw_icon();
static_assert(icon_pixels.size() == 4096);

}  // namespace

framework::Icon default_window_icon()
{
    return framework::Icon{icon_size, icon_size, {icon_pixels.begin(), icon_pixels.end()}};
}

}  // namespace velmor::context
