// Pictures the device tests draw and the comparison of two read-back screens: a coded picture
// whose every pixel tells where it lies, a blend graph's checkerboard in the form the renderer
// in use reads, and the count of pixels two screens disagree on; and the loss of the device as a
// driver loses it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "quarn/graphics/d3d9/d3d9_win.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"

// The screen the scenes are drawn on.
constexpr int32_t kSceneWidth = 160;
constexpr int32_t kSceneHeight = 60;

// A picture whose pixel (x, y) is (16 + x, 16 + y, 0x77), black at the one given pixel.
inline BaseImage CodedPicture(int32_t width, int32_t height, int32_t zeroX = -1, int32_t zeroY = -1, int32_t alpha = -1)
{
    BaseImage image{};
    EXPECT_EQ(AllocXrgbBaseImage(width, height, &image), 0);
    if (alpha >= 0) SetupArgb8888Format(&image.format);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool zero = x == zeroX && y == zeroY;
            WriteBaseImagePixel(&image, x, y, zero ? 0 : (16 + x) & 0xFF, zero ? 0 : (16 + y) & 0xFF, zero ? 0 : 0x77,
                                alpha < 0 ? 255 : alpha);
        }
    }
    return image;
}

// A blend graph's picture whose weight at pixel (x, y) is 255 on a checkerboard of 3 x 2 cells,
// else 0. The software kernels read a blend image one byte a pixel, the device the texture's
// alpha: no public operation makes the 8-bit image, so for the software renderer the picture
// carries the pattern as the bytes of its 32-bit pixels (four weights each), for the device
// as its alpha.
inline uint8_t BlendWeight(int32_t x, int32_t y) { return ((x / 3 + y / 2) & 1) != 0 ? 255 : 0; }
inline BaseImage CheckerPicture(int32_t width, int32_t height)
{
    BaseImage image{};
    EXPECT_EQ(AllocXrgbBaseImage(width, height, &image), 0);
    SetupArgb8888Format(&image.format);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (g_screenSettings.hardwareActive) {
                WriteBaseImagePixel(&image, x, y, 255, 255, 255, BlendWeight(x, y));
            } else {
                WriteBaseImagePixel(&image, x, y, BlendWeight(4 * x + 2, y), BlendWeight(4 * x + 1, y),
                                    BlendWeight(4 * x, y), BlendWeight(4 * x + 3, y));
            }
        }
    }
    return image;
}
inline int32_t CheckerBlendGraph(int32_t width, int32_t height)
{
    BaseImage image = CheckerPicture(width, height);
    const int32_t graph = ConvertBaseImageToGraph(&image, nullptr, 0, 0, 0);
    DiscardBaseImage(&image);
    return graph;
}

inline bool Near(uint32_t a, uint32_t b, int32_t tolerance)
{
    for (int32_t shift = 0; shift <= 16; shift += 8) {
        const int32_t d = static_cast<int32_t>(a >> shift & 0xFF) - static_cast<int32_t>(b >> shift & 0xFF);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

// Pixels of the area (whole screens by default) of one scene picture with no pixel of the
// other within the tolerance at most reach pixels away (reach 0: the same pixel), in either
// direction.
inline int32_t CountDifferences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int32_t tolerance,
                                int32_t reach, std::string* first,
                                const PixelRect& area = PixelRect{0, 0, kSceneWidth, kSceneHeight})
{
    constexpr int32_t kW = kSceneWidth;
    constexpr int32_t kH = kSceneHeight;
    auto matched = [&](const std::vector<uint32_t>& from, const std::vector<uint32_t>& in, int32_t x, int32_t y) {
        for (int32_t dy = -reach; dy <= reach; ++dy) {
            for (int32_t dx = -reach; dx <= reach; ++dx) {
                const int32_t nx = x + dx;
                const int32_t ny = y + dy;
                if (nx < 0 || ny < 0 || nx >= kW || ny >= kH) continue;
                if (Near(from[static_cast<size_t>(y) * kW + x], in[static_cast<size_t>(ny) * kW + nx], tolerance)) {
                    return true;
                }
            }
        }
        return false;
    };
    int32_t count = 0;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        for (int32_t x = area.left; x < area.right; ++x) {
            if (matched(a, b, x, y) && matched(b, a, x, y)) continue;
            if (count++ == 0 && first != nullptr) {
                const size_t i = static_cast<size_t>(y) * kW + x;
                char text[96];
                std::snprintf(text, sizeof text, "first at (%d, %d): %06X against %06X", static_cast<int>(x),
                              static_cast<int>(y), a[i], b[i]);
                *first = text;
            }
        }
    }
    return count;
}

// Loses the device for real, as a driver does: a reset refused while a default-pool texture
// lives, after which the device waits for a reset that succeeds.
inline void LoseTheDevice()
{
    IDirect3DDevice9* device = g_graphicsDevice.device;
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* held = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &held, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS parameters{};
    g_graphicsDevice.swapChain->GetPresentParameters(&parameters);
    EXPECT_NE(device->Reset(&parameters), D3D_OK);
    held->Release();
    ASSERT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
}
