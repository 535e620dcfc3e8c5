// Drawing on Wine's real Direct3D 9 device beside the software renderer: each scene is drawn
// once on the software screen and once on the device, both read back through the back-buffer
// lock, and the pixels compared (exactly where both renderers sample whole texels, within a
// stated tolerance where the device's blending rounds differently). Graph textures larger than
// the device allows, graphs of compressed blocks, the edges of draw-target graphs, a restart
// that restores every graph, text through the glyph texture (and text that could not be drawn)
// and the subtract emulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quarn/graphics/d3d9/device_formats.h"
#include "quarn/font/font.h"
#include "quarn/graphics/d3d9/device_graph.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/mask.h"
#include "quarn/graphics/soft/soft_graph.h"
#include "quarn/runtime/runtime.h"
#include "quarn/graphics/d3d9/d3d9_win.h"
#include "quarn/graphics/d3d9/d3d9_graph_win.h"
#include "quarn/graphics/soft/soft_backend.h"
#include "tests/core/log_capture.h"
#include "tests/graphics/d3d9/device_pictures.h"
#include "tests/graphics/screen_fixture.h"
#include "tests/wait_scale.h"

namespace {

constexpr int32_t kW = kSceneWidth;
constexpr int32_t kH = kSceneHeight;

int32_t CodedGraph(int32_t width, int32_t height, int32_t zeroX = -1, int32_t zeroY = -1)
{
    BaseImage image = CodedPicture(width, height, zeroX, zeroY);
    const int32_t graph = ConvertBaseImageToGraph(&image, nullptr, 0, 0, 0);
    DiscardBaseImage(&image);
    return graph;
}

// A coded graph made while the device's largest texture is forced to maxTexture texels, so
// that it lies in tiles of that size.
int32_t TiledCodedGraph(int32_t width, int32_t height, int32_t maxTexture)
{
    const int32_t kept = g_graphicsDevice.maxTextureSize;
    g_graphicsDevice.maxTextureSize = maxTexture;
    const int32_t graph = CodedGraph(width, height);
    g_graphicsDevice.maxTextureSize = kept;
    return graph;
}

// The whole draw target as 0x00RRGGBB.
std::vector<uint32_t> ReadScreen() { return ReadBackScreen(0, 0, kW, kH); }

// Starts graphics on the device (hardware 1) or the software screen once, and for each scene
// fills the screen grey, runs the scene and reads the picture back. One start serves every
// scene: a start of the device costs seconds under an emulator, a scene milliseconds.
std::vector<std::vector<uint32_t>> DrawScenes(int32_t hardware, const std::vector<std::function<void()>>& scenes)
{
    std::vector<std::vector<uint32_t>> pictures(scenes.size());
    PrepareSoftwareScreen(kW, kH, L"device draw test");
    RequestHardwareRendering(hardware);
    StartWindowAndGraphics();
    if (g_screenSettings.hardwareActive != hardware) {
        ADD_FAILURE() << "renderer " << hardware << " did not start";
    } else {
        BaseImage fill{};
        AllocXrgbBaseImage(kW, kH, &fill);
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) WriteBaseImagePixel(&fill, x, y, 96, 96, 96, 255);
        }
        const int32_t backdrop = ConvertBaseImageToGraph(&fill, nullptr, 0, 0, 0);
        DiscardBaseImage(&fill);
        for (size_t i = 0; i < scenes.size(); ++i) {
            // Each scene starts with mask use on, as a start leaves it: ending a mask screen
            // also ends its use, so a scene after a masked one would draw unmasked.
            g_drawSettings.maskDrawing = 1;
            SelectDrawTarget(kDrawTargetBackScreen);
            SetDrawClipRect(0, 0, kW, kH);
            WipeDrawScreen(nullptr);
            DrawGraphAt(0, 0, backdrop, 0);
            scenes[i]();
            pictures[i] = ReadScreen();
        }
        DestroyGraph(backdrop);
    }
    ShutDownGraphics();
    EndWindowAndState();
    return pictures;
}

std::vector<uint32_t> DrawScene(int32_t hardware, const std::function<void()>& scene)
{
    return DrawScenes(hardware, {scene})[0];
}

// Draws under a hard-edged blend graph (border position 128, range 0): the graph shows only
// where the blend graph's weight reaches the border.
void WithBlendGraph(const std::function<void()>& draw)
{
    SelectBlendGraph(CheckerBlendGraph(64, 64), 128, 0);
    draw();
    SelectBlendGraph(-1, 0, 0);
}

// Yellow text with a blue edge in a font of the kind (and edge size, -1 the default, and
// spacing), across or down, at (x, y).
void DrawSampleTextAt(int32_t kind, int32_t vertical, int32_t x, int32_t y, const wchar_t* text, int32_t edge = -1,
                      int32_t spacing = 0)
{
    const int32_t font = CreateFontToHandle(L"", 16, 6, kind, -1, edge, 0, -1, -1);
    SetFontCharSpacing(spacing, font);
    DrawTextWithFont(x, y, text, PackScreenColor(255, 255, 0), font, PackScreenColor(0, 0, 255), vertical);
    DestroyFontHandle(font);
}
void DrawSampleText(int32_t kind, int32_t vertical, int32_t edge = -1)
{
    DrawSampleTextAt(kind, vertical, vertical ? 70 : 4, 4, L"Wg8", edge);
}

// Draws under a mask screen whose bytes are all 0, which blocks nothing: the picture must be
// the one drawn without it.
// Empty where the device draws with the depth surface Direct3D 9 allows with its render
// target: its depth buffer wherever that is at least as large as the target, else none; else
// what is bound instead.
std::string DepthBindingFault()
{
    IDirect3DDevice9* device = g_graphicsDevice.device;
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
    D3DSURFACE_DESC desc{};
    if (FAILED(device->GetRenderTarget(0, &target)) || FAILED(target->GetDesc(&desc))) return "no render target";
    target->Release();
    device->GetDepthStencilSurface(&depth);
    if (depth != nullptr) depth->Release();
    const bool covered = desc.Width <= static_cast<UINT>(g_graphicsDevice.depthWidth) &&
                         desc.Height <= static_cast<UINT>(g_graphicsDevice.depthHeight);
    if (depth == (covered ? g_graphicsDevice.depthBuffer : nullptr)) return "";
    return std::string(depth == nullptr ? "no depth surface" : "a depth surface smaller than the target") +
           " with a render target of " + std::to_string(desc.Width) + " x " + std::to_string(desc.Height);
}

void UnderOpenMask(const std::function<void()>& draw)
{
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(g_drawSettings.maskingActive, 1);
    draw();
    EndMaskScreen();
}

// The coded graph drawn at a point under one blend mode, which is put back afterwards.
std::function<void()> DrawnInMode(int32_t mode, int32_t param)
{
    return [mode, param] {
        SelectBlendMode(mode, param);
        DrawGraphAt(5, 7, CodedGraph(40, 20), 0);
        SelectBlendMode(0, 255);
    };
}

// A picture of width x height in blocks of the kind (1 DXT1, 3 DXT3, 5 DXT5), with its
// smaller levels after it when it has more than one, their bytes arbitrary and fixed: every
// end point order, index and alpha code occurs, but for DXT1 blocks kept opaque, whose end
// points are put in the order of four colours.
BaseImage BlockPicture(uint32_t kind, int32_t width, int32_t height, bool opaque = false, int32_t levels = 1)
{
    BaseImage picture{};
    SetupArgb8888Format(&picture.format);
    picture.format.compression = kind;
    picture.width = width;
    picture.height = height;
    picture.mipmapCount = levels > 1 ? levels : 0;
    uint32_t bytes = 0;
    for (int32_t level = 0; level < levels; ++level) {
        const int32_t w = width >> level > 0 ? width >> level : 1;
        const int32_t h = height >> level > 0 ? height >> level : 1;
        bytes += static_cast<uint32_t>(CompressedLevelBytes(kind, w, h));
    }
    picture.pixels = static_cast<uint8_t*>(AllocTrackedMemory(bytes, "", 0));
    uint32_t seed = 977u * kind + 31u * static_cast<uint32_t>(width) + static_cast<uint32_t>(height);
    for (uint32_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        picture.pixels[i] = static_cast<uint8_t>(seed >> 16);
    }
    for (uint32_t block = 0; opaque && kind == 1 && block < bytes; block += 8) {
        uint8_t* p = picture.pixels + block;
        const int32_t a = p[0] | p[1] << 8;
        const int32_t b = p[2] | p[3] << 8;
        const int32_t high = a > b ? a : a < b ? b : (a < 0xFFFF ? a + 1 : a);
        const int32_t low = a > b ? b : a < b ? a : (a < 0xFFFF ? a : a - 1);
        p[0] = static_cast<uint8_t>(high);
        p[1] = static_cast<uint8_t>(high >> 8);
        p[2] = static_cast<uint8_t>(low);
        p[3] = static_cast<uint8_t>(low >> 8);
    }
    return picture;
}

struct Scene {
    std::string name;
    int32_t tolerance;  // per channel
    std::function<void()> draw;
    int32_t reach = 0;  // pixels a match may lie away
};

// A graph of a picture with an alpha channel whose every texel's colour and alpha are random
// (its first two alphas 0 and 255), the same on both renderers.
int32_t RandomAlphaGraph(int32_t width, int32_t height)
{
    BaseImage image{};
    EXPECT_EQ(AllocXrgbBaseImage(width, height, &image), 0);
    SetupArgb8888Format(&image.format);
    uint32_t seed = 67;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>(seed >> 16 & 0xFF);
    };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t r = next(), g = next(), b = next(), a = next();
            WriteBaseImagePixel(&image, x, y, r, g, b, y > 0 || x > 1 ? a : x * 255);
        }
    }
    const int32_t graph = ConvertBaseImageToGraph(&image, nullptr, 0, 0, 0);
    DiscardBaseImage(&image);
    return graph;
}

// A graph with an alpha channel drawn the ways a graph is drawn, with transparency off and
// on: off, its colours show as they stand on both renderers, whatever the draw; on, they
// blend by their alpha (the device rounds the weighting, 2 apart at most). Draws at whole
// multiples of the graph's size sample the same texels; at other sizes the device samples at
// its pixels' centres and the software renderer at their top-left corners, and the free
// corners lie half a pixel apart: within a pixel of each other.
std::vector<Scene> AlphaGraphScenes()
{
    // The graphs: random texels, and DXT5 blocks (kept as they are on the device), whose
    // decoders round up to 3 steps apart.
    struct Kind {
        const char* name;
        int32_t tolerance;
        int32_t (*make)();
    };
    static const Kind kinds[] = {
        {"", 0, [] { return RandomAlphaGraph(40, 20); }},
        {"of DXT5 blocks ", 3,
         [] {
             BaseImage picture = BlockPicture(5, 40, 20);
             const int32_t graph = ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0);
             DiscardBaseImage(&picture);
             return graph;
         }},
    };
    struct Draw {
        const char* name;
        int32_t reach;
        void (*draw)(int32_t graph, int32_t transparent);
    };
    static const Draw draws[] = {
        {"at a point", 0, [](int32_t g, int32_t t) { DrawGraphAt(5, 7, g, t); }},
        {"stretched x2", 0, [](int32_t g, int32_t t) { DrawGraphStretched(4, 6, 84, 46, g, t); }},
        {"stretched x2 mirrored", 0, [](int32_t g, int32_t t) { DrawGraphStretched(84, 6, 4, 46, g, t); }},
        {"stretched x2 float", 0,
         [](int32_t g, int32_t t) { DrawGraphStretchedFloat(4.0f, 6.0f, 84.0f, 46.0f, g, t); }},
        {"stretched 1.7 x 1.65", 1, [](int32_t g, int32_t t) { DrawGraphStretched(10, 4, 78, 37, g, t); }},
        {"stretched 3.1 x 2.6", 1, [](int32_t g, int32_t t) { DrawGraphStretched(20, 2, 144, 54, g, t); }},
        {"portion stretched 2.5 x 1.5", 1,
         [](int32_t g, int32_t t) { DrawGraphPortionStretched(20.0f, 10.0f, 50.0f, 25.0f, 5, 6, 12, 10, g, t); }},
        // Free corners take no half-pixel shift on the device: half a pixel off whole
        // coordinates its pixel centres meet the texel centres, where the software triangles
        // draw a pixel up and left of it.
        {"four corners upright", 1,
         [](int32_t g, int32_t t) {
             DrawGraphFourCorners(30.5f, 5.5f, 70.5f, 5.5f, 70.5f, 25.5f, 30.5f, 25.5f, g, t);
         }},
    };
    std::vector<Scene> scenes;
    for (const Kind& k : kinds) {
        for (const Draw& d : draws) {
            for (const int32_t transparent : {0, 1}) {
                const auto draw = d.draw;
                const auto make = k.make;
                scenes.push_back({std::string("alpha graph ") + k.name + d.name +
                                      (transparent ? ", transparency on" : ", transparency off"),
                                  std::max(k.tolerance, transparent ? 2 : 0),
                                  [draw, make, transparent] { draw(make(), transparent); }, d.reach});
            }
        }
    }
    return scenes;
}

// Each scene on both renderers. Unscaled, mirrored, portion and clipped draws sample whole
// texels and copy them unblended: exact. Blended modes allow 2 per channel: the device
// rounds the parameter's weighting (a / 255) where the software tables truncate.
TEST(DeviceDrawing, EveryGraphDrawMatchesTheSoftwareRenderer)
{
    std::vector<Scene> scenes = {
        {"point", 0, [] { DrawGraphAt(5, 7, CodedGraph(40, 20), 0); }},
        {"transparent black", 0, [] { DrawGraphAt(5, 7, CodedGraph(40, 20, 3, 4), 1); }},
        {"opaque black", 0, [] { DrawGraphAt(5, 7, CodedGraph(40, 20, 3, 4), 0); }},
        {"mirrored", 0, [] { DrawGraphMirrored(50, 3, CodedGraph(40, 20), 0); }},
        {"stretched whole", 0, [] { DrawGraphStretched(10, 10, 50, 30, CodedGraph(40, 20), 0); }},
        {"portion", 0, [] { DrawGraphPortion(20, 20, 5, 6, 12, 9, CodedGraph(40, 20), 0, 0); }},
        {"portion mirrored", 0, [] { DrawGraphPortion(20, 20, 5, 6, 12, 9, CodedGraph(40, 20), 0, 1); }},
        {"clipped", 0,
         [] {
             SetDrawClipRect(12, 9, 30, 21);
             DrawGraphAt(5, 7, CodedGraph(40, 20), 0);
             SetDrawClipRect(0, 0, kW, kH);
         }},
        {"off the left edge", 0, [] { DrawGraphAt(-13, 40, CodedGraph(40, 20), 0); }},
        {"sub-graph", 0, [] { DrawGraphAt(70, 5, CreateSubGraph(8, 4, 20, 10, CodedGraph(40, 20)), 0); }},
        // Free corners take no half-pixel shift on the device: its pixel centres sample half a
        // texel earlier than the software triangles, one code step (1 per channel) apart.
        {"four corners upright", 1, [] { DrawGraphFourCorners(30, 5, 70, 5, 70, 25, 30, 25, CodedGraph(40, 20), 0); }},
        {"stretched float", 0, [] { DrawGraphStretchedFloat(10.0f, 4.0f, 90.0f, 44.0f, CodedGraph(40, 20), 0); }},
        {"portion stretched", 0,
         [] { DrawGraphPortionStretched(20.0f, 10.0f, 44.0f, 28.0f, 5, 6, 12, 9, CodedGraph(40, 20), 0); }},
        // A quarter turn clockwise, as vertical text turns its glyphs. The software triangles
        // take a pixel's texel at its top-left corner, the device at its centre: where the
        // graph runs against the screen's axes the two land up to a pixel apart, and the
        // software leaves the far column, whose corners lie on the graph's edge.
        {"four corners turned", 1, [] { DrawGraphFourCorners(70, 5, 70, 45, 50, 45, 50, 5, CodedGraph(40, 20), 0); },
         1},
        // Under a blend graph the software kernels weigh the graph by the mask's step (255 of
        // 256): one code step below the device's untouched texels.
        {"blend graph", 1, [] { WithBlendGraph([] { DrawGraphAt(5, 7, CodedGraph(40, 20), 0); }); }},
        {"blend graph four corners upright", 1,
         [] { WithBlendGraph([] { DrawGraphFourCorners(30, 5, 70, 5, 70, 25, 30, 25, CodedGraph(40, 20), 0); }); }},
        {"blend graph four corners turned", 1,
         [] { WithBlendGraph([] { DrawGraphFourCorners(70, 5, 70, 45, 50, 45, 50, 5, CodedGraph(40, 20), 0); }); }, 1},
        // Scaled by 1.5 and sheared: the blend graph's cells follow the graph's pixels on both
        // halves, within the pixel the two sampling rules differ by.
        {"blend graph four corners trapezoid", 1,
         [] { WithBlendGraph([] { DrawGraphFourCorners(30, 5, 90, 5, 80, 45, 40, 45, CodedGraph(40, 20), 0); }); }, 1},
        {"stretched mirrored", 0, [] { DrawGraphStretched(90, 10, 10, 50, CodedGraph(40, 20), 0); }},
        {"stretched clipped", 0,
         [] {
             SetDrawClipRect(17, 12, 61, 33);
             DrawGraphStretched(10, 10, 90, 50, CodedGraph(40, 20, 3, 4), 1);
             SetDrawClipRect(0, 0, kW, kH);
         }},
        {"paletted", 0,
         [] {
             ColorFormat format{};
             SetupPalette8Format(&format);
             for (int32_t i = 0; i < 256; ++i) {
                 format.palette[i] = PaletteEntry{static_cast<uint8_t>(i / 2), static_cast<uint8_t>(255 - i),
                                                  static_cast<uint8_t>(i), 0};
             }
             BaseImage picture{};
             AllocBaseImage(40, 20, &format, &picture);
             for (int32_t y = 0; y < 20; ++y) {
                 for (int32_t x = 0; x < 40; ++x) {
                     picture.pixels[y * picture.pitch + x] = static_cast<uint8_t>(x * 5 + y * 7);
                 }
             }
             const int32_t graph = ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0);
             DiscardBaseImage(&picture);
             DrawGraphAt(5, 7, graph, 0);
             DrawGraphStretched(60, 5, 140, 45, graph, 0);
         }},
        {"painted blank graph", 0,
         [] {
             const int32_t graph = CreateBlankGraph(40, 20);
             PaintGraphColor(graph, 200, 100, 50, 255);
             DrawGraphAt(5, 7, graph, 0);
         }},
        // A blank graph with an alpha channel takes the colour with its alpha, not blended
        // by the blend mode, and shows by that alpha.
        {"painted blank graph with alpha", 2,
         [] {
             SetNewGraphAlphaChannelFlag(1);
             const int32_t graph = CreateBlankGraph(40, 20);
             SetNewGraphAlphaChannelFlag(0);
             SelectBlendMode(1, 64);
             PaintGraphColor(graph, 200, 100, 50, 128);
             SelectBlendMode(0, 255);
             DrawGraphAt(5, 7, graph, 1);
         }},
        // Tiles of 16 texels: every piece placed on its own.
        {"tiled four corners upright", 1,
         [] {
             const int32_t graph = TiledCodedGraph(40, 20, 16);
             DrawGraphFourCorners(30, 5, 70, 5, 70, 25, 30, 25, graph, 0);
         }},
        {"tiled stretched", 0,
         [] {
             const int32_t graph = TiledCodedGraph(40, 20, 16);
             DrawGraphStretched(10, 10, 90, 50, graph, 0);
         }},
        {"text bright colour", 0,
         [] {
             StoreBrightRgb(0x80FF40);
             DrawSampleText(kFontPlain, 0);
             StoreBrightRgb(0xFFFFFF);
         }},
        {"text alpha blend", 2,
         [] {
             SelectBlendMode(1, 128);
             DrawSampleText(kFontPlain, 0);
             SelectBlendMode(0, 255);
         }},
        {"text subtract", 2,
         [] {
             SelectBlendMode(3, 255);
             DrawSampleText(kFontPlain, 1);
             SelectBlendMode(0, 255);
         }},
        // Text: the glyph texture's texels against the memory cache's pixels, turned alike.
        // Anti-aliased levels L (0 to 15) weigh L x 16 / 256 on the software renderer and
        // L x 17 / 255 in the device's 4-bit texture alpha: up to 10 apart per channel.
        {"text plain", 0, [] { DrawSampleText(kFontPlain, 0); }},
        {"text plain vertical", 0, [] { DrawSampleText(kFontPlain, 1); }},
        {"text edged", 0, [] { DrawSampleText(kFontEdge, 0); }},
        {"text edged vertical", 0, [] { DrawSampleText(kFontEdge, 1); }},
        {"text antialiased", 10, [] { DrawSampleText(kFontAntialiased, 0); }},
        {"text antialiased vertical", 10, [] { DrawSampleText(kFontAntialiased, 1); }},
        // Where body and edge mix, the device lays the body over the edge in two blended
        // passes and the software mixes them in one formula: up to 16 apart there.
        {"text antialiased edged", 16, [] { DrawSampleText(kFontAntialiasedEdge, 0); }},
        {"text antialiased edged vertical", 16, [] { DrawSampleText(kFontAntialiasedEdge, 1); }},
        // Text that runs past the screen's far edge in its direction, from inside the screen or
        // from before its near edge: the glyph across the far edge shows its part inside.
        {"text plain across the right edge", 0, [] { DrawSampleTextAt(kFontPlain, 0, kW - 30, 4, L"Wg8Wg8"); }},
        {"text plain down across the bottom edge", 0, [] { DrawSampleTextAt(kFontPlain, 1, 70, 30, L"Wg8Wg8"); }},
        {"text antialiased across the right edge", 10,
         [] { DrawSampleTextAt(kFontAntialiased, 0, kW - 30, 4, L"Wg8Wg8"); }},
        {"text antialiased down across the bottom edge", 10,
         [] { DrawSampleTextAt(kFontAntialiased, 1, 70, 30, L"Wg8Wg8"); }},
        {"text antialiased from left of the screen across its right edge", 10,
         [] { DrawSampleTextAt(kFontAntialiased, 0, -60, 4, L"Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8Wg8"); }},
        {"text antialiased down from above the screen across its bottom edge", 10,
         [] { DrawSampleTextAt(kFontAntialiased, 1, 70, -40, L"Wg8Wg8Wg8Wg8Wg8Wg8"); }},
        // Spacing further below zero than a glyph's advance: the pen runs back, each glyph
        // before the one drawn ahead of it.
        {"text antialiased running back", 10, [] { DrawSampleTextAt(kFontAntialiased, 0, 120, 4, L"Wg8", -1, -30); }},
        {"text antialiased running back down", 10,
         [] { DrawSampleTextAt(kFontAntialiased, 1, 70, 40, L"Wg8", -1, -22); }},
        {"text antialiased edged running back", 16,
         [] { DrawSampleTextAt(kFontAntialiasedEdge, 0, 120, 4, L"Wg8", -1, -30); }},
        // A mask that blocks nothing: text (a draw of many glyph quads inside one area) and
        // graphs land as they do without it.
        {"masked graph", 0, [] { UnderOpenMask([] { DrawGraphAt(5, 7, CodedGraph(40, 20), 0); }); }},
        {"masked text", 0, [] { UnderOpenMask([] { DrawSampleText(kFontPlain, 0); }); }},
        {"masked text vertical", 0, [] { UnderOpenMask([] { DrawSampleText(kFontPlain, 1); }); }},
        {"masked text edged", 0, [] { UnderOpenMask([] { DrawSampleText(kFontEdge, 0); }); }},
        {"alpha blend", 2, DrawnInMode(1, 128)},
        {"add", 2, DrawnInMode(2, 200)},
        {"subtract", 2, DrawnInMode(3, 255)},
        {"bright colour", 2,
         [] {
             StoreBrightRgb(0x8040FF);
             DrawGraphAt(5, 7, CodedGraph(40, 20), 0);
             StoreBrightRgb(0xFFFFFF);
         }},
        {"multiply", 2, DrawnInMode(4, 255)},
        {"inverse blend", 2, DrawnInMode(10, 160)},
        {"multiply blend", 2, DrawnInMode(11, 160)},
        {"alpha channel", 2,
         [] {
             BaseImage image = CodedPicture(40, 20, -1, -1, 128);
             DrawGraphAt(5, 7, ConvertBaseImageToGraph(&image, nullptr, 0, 0, 0), 1);
             DiscardBaseImage(&image);
         }},
    };
    for (Scene& scene : AlphaGraphScenes()) scenes.push_back(std::move(scene));
    std::vector<std::function<void()>> draws;
    for (const Scene& scene : scenes) draws.push_back(scene.draw);
    const std::vector<std::vector<uint32_t>> softwarePictures = DrawScenes(0, draws);
    const std::vector<std::vector<uint32_t>> devicePictures = DrawScenes(1, draws);
    for (size_t i = 0; i < scenes.size(); ++i) {
        const Scene& scene = scenes[i];
        const std::vector<uint32_t>& software = softwarePictures[i];
        const std::vector<uint32_t>& device = devicePictures[i];
        ASSERT_EQ(software.size(), static_cast<size_t>(kW) * kH) << scene.name;
        ASSERT_EQ(software.size(), device.size()) << scene.name;
        // The scene drew something over the grey backdrop.
        int32_t drawn = 0;
        for (uint32_t p : software) drawn += p != 0x606060 ? 1 : 0;
        EXPECT_GT(drawn, 0) << scene.name;
        std::string first;
        EXPECT_EQ(CountDifferences(software, device, scene.tolerance, scene.reach, &first), 0)
            << scene.name << ": " << first;
    }
}

// The same picture expanded into plain pixels by the library's decoder.
BaseImage ExpandedCopy(const BaseImage& picture)
{
    BaseImage copy = picture;
    const auto bytes = static_cast<uint32_t>(
        CompressedLevelBytes(picture.format.compression, picture.width, picture.height));
    copy.pixels = static_cast<uint8_t*>(AllocTrackedMemory(bytes, "", 0));
    std::memcpy(copy.pixels, picture.pixels, bytes);
    EXPECT_EQ(ExpandCompressedBaseImage(&copy), 0);
    return copy;
}

struct BlockCase {
    uint32_t kind;
    int32_t width, height;
};
// Sides that are multiples of 4 and sides that end inside a block, for each kind.
const BlockCase kBlockCases[] = {{1, 8, 4}, {1, 13, 7}, {3, 16, 8}, {3, 6, 5}, {5, 12, 12}, {5, 9, 10}};

// A block-compressed picture becomes a graph on both renderers and draws the same pixels,
// unscaled and stretched, through its alpha: the software renderer expands its blocks, the
// device takes them as they are into a texture of their kind. The device widens end points by
// copying their top bits down where the library's decoder cuts 255 / 31, and rounds the
// thirds between them where it cuts: up to 2 steps apart per channel, and one more where an
// alpha that rounds apart blends them with the backdrop. Blocks the device cannot take as
// they are make a plain texture of the picture the library's decoder expands, the software
// renderer's very texels, whose blend through their alpha rounds as far apart: with an alpha
// picture beside them, merged with it; and a picture with levels of its own over several
// textures (wider than the screen), whose levels are the whole picture's. With levels in one
// texture the blocks stay.
TEST(DeviceDrawing, BlockCompressedPicturesDrawAlikeOnBothRenderers)
{
    struct Scene {
        std::string name;
        BlockCase blocks;
        bool withAlpha;  // an alpha picture beside the blocks
        int32_t levels;
        bool blocksOnDevice;  // else the device makes a plain image
    };
    std::vector<Scene> scenes;
    for (const BlockCase& c : kBlockCases) {
        scenes.push_back(
            {"DXT" + std::to_string(c.kind) + " " + std::to_string(c.width) + " x " + std::to_string(c.height), c,
             false, 1, true});
    }
    scenes.push_back({"DXT5 9 x 10 with an alpha picture", {5, 9, 10}, true, 1, false});
    scenes.push_back({"DXT5 300 x 24 with 3 levels, wider than the screen", {5, 300, 24}, false, 3, false});
    scenes.push_back({"DXT1 200 x 16 with 2 levels, wider than the screen", {1, 200, 16}, false, 2, false});
    scenes.push_back({"DXT3 32 x 32 with 3 levels, in one texture", {3, 32, 32}, false, 3, true});
    std::vector<std::function<void()>> draws;
    std::vector<std::string> problems[2];
    for (const Scene& scene : scenes) {
        draws.push_back([scene, &problems] {
            const BlockCase& c = scene.blocks;
            const int32_t hardware = g_screenSettings.hardwareActive;
            BaseImage picture = BlockPicture(c.kind, c.width, c.height, false, scene.levels);
            BaseImage alpha = CodedPicture(c.width, c.height);
            LogCapture log;
            const int32_t graph = ConvertBaseImageToGraph(&picture, scene.withAlpha ? &alpha : nullptr, 0, 0, 0);
            DiscardBaseImage(&picture);
            DiscardBaseImage(&alpha);
            if (graph < 0 || !log.texts.empty()) {
                problems[hardware].push_back(scene.name + ": not made");
                return;
            }
            if (hardware) {
                D3DSURFACE_DESC desc{};
                DeviceImageOf(FindGraphRecord(graph)->image).tiles[0].texture->GetLevelDesc(0, &desc);
                const auto blocks = static_cast<D3DFORMAT>(MAKEFOURCC('D', 'X', 'T', '0' + c.kind));
                if ((desc.Format == blocks) != scene.blocksOnDevice) {
                    problems[hardware].push_back(scene.name + ": not a texture of the right kind");
                }
            }
            DrawGraphAt(5, 5, graph, 1);
            DrawGraphStretched(40, 5, 40 + 3 * c.width, 5 + 3 * c.height, graph, 1);
        });
    }
    const std::vector<std::vector<uint32_t>> softwarePictures = DrawScenes(0, draws);
    const std::vector<std::vector<uint32_t>> devicePictures = DrawScenes(1, draws);
    EXPECT_EQ(problems[0], std::vector<std::string>{});
    EXPECT_EQ(problems[1], std::vector<std::string>{});
    for (size_t i = 0; i < scenes.size(); ++i) {
        const Scene& scene = scenes[i];
        ASSERT_EQ(softwarePictures[i].size(), static_cast<size_t>(kW) * kH) << scene.name;
        ASSERT_EQ(devicePictures[i].size(), static_cast<size_t>(kW) * kH) << scene.name;
        int32_t drawn = 0;
        for (uint32_t p : softwarePictures[i]) drawn += p != 0x606060 ? 1 : 0;
        EXPECT_GT(drawn, scene.blocks.width * scene.blocks.height) << scene.name;
        std::string first;
        EXPECT_EQ(CountDifferences(softwarePictures[i], devicePictures[i], 3, 0, &first), 0)
            << scene.name << ": " << first;
    }
}

// Text reports a glyph it could not draw, on both renderers. With the allocator refusing from
// its n-th request on, for every n up to what the text needs, a text is drawn whole (result 0)
// or refused (-1); and on the device, glyphs that cannot reach the glyph texture (its textures
// gone) are refused, not reported drawn.
TEST(DeviceDrawing, TextThatCouldNotBeDrawnIsRefused)
{
    for (int32_t hardware : {0, 1}) {
        SCOPED_TRACE(hardware ? "device" : "software");
        std::vector<int32_t> partial;  // the n whose text reported 0 and was not drawn whole
        int32_t refused = 0;
        int32_t whole = 0;
        int32_t withoutTexture = 0;
        DrawScene(hardware, [&] {
            auto lit = [] {
                int32_t count = 0;
                for (uint32_t p : ReadScreen()) count += p != 0 ? 1 : 0;
                return count;
            };
            const uint32_t yellow = PackScreenColor(255, 255, 0);
            int32_t reference = 0;
            uint32_t needed = 0;
            AllocatorDebugSettings* debug = GetAllocatorDebugSettings();
            for (int32_t n = 0; n == 0 || static_cast<uint32_t>(n) <= needed + 1; ++n) {
                WipeDrawScreen(nullptr);
                const int32_t font = CreateFontToHandle(L"", 16, 6, kFontEdge, -1, -1, 0, -1, -1);
                const uint32_t before = GetAllocatorTotals().requests;
                debug->failCountdown = n;
                debug->failOnward = 1;
                const int32_t result = DrawTextWithFont(4, 4, L"Wg8", yellow, font, 0, 0);
                debug->failCountdown = 0;
                debug->failOnward = 0;
                const uint32_t used = GetAllocatorTotals().requests - before;
                const int32_t pixels = lit();
                DestroyFontHandle(font);
                if (n == 0) {
                    EXPECT_EQ(result, 0);
                    reference = pixels;
                    needed = used;
                    continue;
                }
                if (result == 0 && pixels != reference) partial.push_back(n);
                (result == 0 ? whole : refused) += 1;
            }
            EXPECT_GT(reference, 40);
            if (hardware) {
                WipeDrawScreen(nullptr);
                const int32_t font = CreateFontToHandle(L"", 16, 6, kFontPlain, -1, -1, 0, -1, -1);
                DeviceReleaseGraphImage(FindGraphRecord(GetFontRecord(font)->cacheGraph)->image);
                withoutTexture = DrawTextWithFont(4, 4, L"Wg8", yellow, font, 0, 0);
                DestroyFontHandle(font);
            }
        });
        EXPECT_EQ(partial, std::vector<int32_t>{});
        EXPECT_GT(refused, 0);
        EXPECT_GT(whole, 0);
        EXPECT_EQ(withoutTexture, hardware ? -1 : 0);
    }
}

// Draws that show nothing give the same results on both renderers: rectangles far out, whose
// corners floats cannot tell apart, or past the largest coordinate, and a blend graph at its
// last border position (out-of-range parameters are clamped to it), which hides everything.
TEST(DeviceDrawing, DrawsThatShowNothingReturnAlikeOnBothRenderers)
{
    std::vector<int32_t> results[2];
    for (int32_t hardware : {0, 1}) {
        std::vector<int32_t>& out = results[hardware];
        const std::vector<uint32_t> picture = DrawScene(hardware, [&out] {
            const int32_t graph = CodedGraph(40, 20);
            out.push_back(DrawGraphStretched(2000000000, 2000000000, 2000000010, 2000000010, graph, 0));
            out.push_back(DrawGraphStretched(-2000000010, 0, -2000000000, 20, graph, 0));
            out.push_back(DrawGraphMirrored(INT_MAX, 0, graph, 0));
            out.push_back(DrawGraphMirrored(0, INT_MAX, graph, 0));
            out.push_back(SelectBlendGraph(CodedGraph(64, 64), 500, -5));
            out.push_back(g_drawSettings.blendBorderPos);
            out.push_back(g_drawSettings.blendBorderRange);
            out.push_back(DrawGraphAt(5, 7, graph, 0));
            out.push_back(DrawGraphStretched(50, 5, 130, 45, graph, 0));
            SelectBlendGraph(-1, 0, 0);
        });
        ASSERT_EQ(picture.size(), static_cast<size_t>(kW) * kH);
        int32_t drawn = 0;
        for (uint32_t p : picture) drawn += Near(p, 0x606060, 1) ? 0 : 1;
        EXPECT_EQ(drawn, 0) << "renderer " << hardware;
    }
    const std::vector<int32_t> expected = {0, 0, 0, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(results[0], expected) << "software";
    EXPECT_EQ(results[1], expected) << "device";
}

// CodedPicture's pixel (x, y) as 0x00RRGGBB.
uint32_t CodedPixel(int32_t x, int32_t y)
{
    return static_cast<uint32_t>((16 + x) & 0xFF) << 16 | static_cast<uint32_t>((16 + y) & 0xFF) << 8 | 0x77;
}

// A 32-bit GDI bitmap (a DIB section) whose pixel (x, y) the function gives as 0x00RRGGBB.
HBITMAP MakeBitmap(int32_t width, int32_t height, uint32_t (*pixel)(int32_t x, int32_t y))
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) {
        ADD_FAILURE() << "no DIB section";
        return nullptr;
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            static_cast<uint32_t*>(bits)[y * width + x] = pixel(x, y);
        }
    }
    GdiFlush();
    return bitmap;
}

// GDI bitmaps as transfer sources, on both renderers: the whole-graph form at an offset into
// the bitmap, the rectangle form into a part of a graph, an alpha bitmap whose red channel
// gives the alpha; an alpha bitmap of another size and a bitmap that cannot be read, each
// refused with its line.
TEST(DeviceDrawing, GdiBitmapsTransferIntoGraphsOnBothRenderers)
{
    for (int32_t hardware : {0, 1}) {
        SCOPED_TRACE(hardware ? "device" : "software");
        std::vector<int32_t> results;
        bool logged = false;
        bool sizeLogged = false;
        const std::vector<uint32_t> screen = DrawScene(hardware, [&] {
            HBITMAP bitmap = MakeBitmap(48, 24, CodedPixel);
            HBITMAP alpha = MakeBitmap(48, 24, [](int32_t x, int32_t) { return x < 24 ? 0x0000FFFFu : 0x00FF0000u; });
            const GraphBitmap source{bitmap};
            const GraphBitmap alphaSource{alpha};
            const int32_t whole = CreateBlankGraph(20, 10);
            results.push_back(TransferImageToGraph(&source, nullptr, nullptr, 3, 2, whole, 0));
            DrawGraphAt(2, 2, whole, 0);
            const int32_t part = CreateBlankGraph(20, 10);
            const PixelRect rect{10, 4, 18, 9};
            results.push_back(TransferImageRectToGraph(&source, nullptr, &rect, 5, 3, part, 0));
            DrawGraphAt(30, 2, part, 0);
            SetNewGraphAlphaChannelFlag(1);
            const int32_t blended = CreateBlankGraph(48, 24);
            SetNewGraphAlphaChannelFlag(0);
            results.push_back(TransferImageToGraph(&source, nullptr, &alphaSource, 0, 0, blended, 0));
            // An alpha bitmap of another size: refused aloud, the graph keeps its picture.
            HBITMAP narrow = MakeBitmap(24, 24, CodedPixel);
            const GraphBitmap narrowAlpha{narrow};
            {
                LogCapture log;
                results.push_back(TransferImageToGraph(&source, nullptr, &narrowAlpha, 0, 0, blended, 0));
                sizeLogged = log.Contains(L"アルファチャンネル用画像のサイズがカラー画像のサイズと違います\n");
            }
            DeleteObject(narrow);
            DrawGraphAt(60, 2, blended, 1);

            // A deleted bitmap: refused, the graph keeps its picture.
            DeleteObject(bitmap);
            DeleteObject(alpha);
            LogCapture log;
            results.push_back(TransferImageToGraph(&source, nullptr, nullptr, 0, 0, whole, 0));
            results.push_back(TransferImageRectToGraph(&source, nullptr, &rect, 0, 0, part, 0));
            const GraphBitmap none{nullptr};
            results.push_back(TransferImageToGraph(&none, nullptr, nullptr, 0, 0, whole, 0));
            logged = log.Contains(L"標準イメージ用のメモリ確保に失敗しました\n");
            DrawGraphAt(2, 30, whole, 0);
        });
        ASSERT_EQ(screen.size(), static_cast<size_t>(kW) * kH);
        EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, -1, -1, -1, -1}));
        EXPECT_TRUE(logged);
        EXPECT_TRUE(sizeLogged);
        auto at = [&screen](int32_t x, int32_t y) { return screen[static_cast<size_t>(y) * kW + x]; };
        int32_t wrong = 0;
        for (int32_t y = 0; y < 10; ++y) {
            for (int32_t x = 0; x < 20; ++x) {
                wrong += at(2 + x, 2 + y) != CodedPixel(3 + x, 2 + y) ? 1 : 0;
                wrong += at(2 + x, 30 + y) != CodedPixel(3 + x, 2 + y) ? 1 : 0;
                const bool inside = x >= 5 && x < 13 && y >= 3 && y < 8;
                wrong += at(30 + x, 2 + y) != (inside ? CodedPixel(10 + x - 5, 4 + y - 3) : 0u) ? 1 : 0;
            }
        }
        for (int32_t y = 0; y < 24; ++y) {
            for (int32_t x = 0; x < 48; ++x) {
                wrong += at(60 + x, 2 + y) != (x < 24 ? 0x606060u : CodedPixel(x, y)) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A graph whose textures or pixels a 32-bit process cannot hold is refused at once, with a log
// line, on both renderers; the graph table is left as it was and later graphs are made.
TEST(DeviceDrawing, AGraphTooLargeToHoldIsRefusedOnBothRenderers)
{
    struct Size {
        int32_t width, height;
    } const sizes[] = {{65536, 65536}, {32768, 16384}, {16384, 32768}};
    const wchar_t* const lines[2] = {L"メモリイメージの作成に失敗しました\n",
                                     L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n"};
    for (int32_t hardware : {0, 1}) {
        DrawScene(hardware, [&] {
            const int32_t live = GraphTable()->liveCount;
            for (const Size& size : sizes) {
                LogCapture log;
                EXPECT_EQ(CreateBlankGraph(size.width, size.height), -1)
                    << "renderer " << hardware << ": " << size.width << " x " << size.height;
                EXPECT_TRUE(log.Contains(lines[hardware])) << "renderer " << hardware << ": " << size.width;
                EXPECT_EQ(GraphTable()->liveCount, live);
            }
            const int32_t graph = CreateBlankGraph(64, 64);
            EXPECT_GE(graph, 0);
            DestroyGraph(graph);
        });
    }
}

// Scaled text exists only on the glyph texture: each glyph is its unscaled box magnified
// about the text's origin, so the device's text at scale (3, 2) is the software renderer's
// unscaled text with every pixel grown to 3 x 2, across and turned down alike.
TEST(DeviceDrawing, ScaledTextIsTheUnscaledTextMagnified)
{
    constexpr int32_t kX = 4;
    constexpr int32_t kY = 4;
    constexpr int32_t kScaleX = 3;
    constexpr int32_t kScaleY = 2;
    for (int32_t kind : {kFontPlain, kFontEdge}) {
        for (int32_t vertical : {0, 1}) {
            const std::string name = std::string(vertical ? "vertical" : "horizontal") + " kind " +
                                     std::to_string(kind);
            const wchar_t* text = L"Wg";
            const uint32_t yellow = PackScreenColor(255, 255, 0);
            const uint32_t blue = PackScreenColor(0, 0, 255);
            const std::vector<uint32_t> plain = DrawScene(0, [&] {
                const int32_t font = CreateFontToHandle(L"", 16, 6, kind, -1, -1, 0, -1, -1);
                DrawTextWithFont(kX, kY, text, yellow, font, blue, vertical);
                DestroyFontHandle(font);
            });
            const std::vector<uint32_t> scaled = DrawScene(1, [&] {
                const int32_t font = CreateFontToHandle(L"", 16, 6, kind, -1, -1, 0, -1, -1);
                ASSERT_EQ(RebuildGlyphCacheGraph(font), 0);
                const PixelRect clip = g_drawSettings.clip;
                const TextRun run{text, -1, font, kX, kY, vertical, yellow, blue, &clip, kScaleX, kScaleY, nullptr};
                EXPECT_GT(DrawTextCore(run, kTextAsQuads, nullptr), 0);
                DestroyFontHandle(font);
            });
            ASSERT_EQ(plain.size(), scaled.size()) << name;
            int32_t wrong = 0;
            int32_t ink = 0;
            std::string first;
            for (int32_t y = 0; y < kH; ++y) {
                for (int32_t x = 0; x < kW; ++x) {
                    const bool inside = x >= kX && y >= kY;
                    const uint32_t expected =
                        inside ? plain[static_cast<size_t>(kY + (y - kY) / kScaleY) * kW + kX + (x - kX) / kScaleX]
                               : 0x606060u;
                    const uint32_t got = scaled[static_cast<size_t>(y) * kW + x];
                    ink += got != 0x606060u ? 1 : 0;
                    if (got != expected && wrong++ == 0) {
                        char line[96];
                        std::snprintf(line, sizeof line, "first at (%d, %d): expected %06X, device %06X", x, y,
                                      expected, got);
                        first = line;
                    }
                }
            }
            EXPECT_GT(ink, 200) << name;
            EXPECT_EQ(wrong, 0) << name << ": " << first;
        }
    }
}

// Text under a mask that blocks nothing is the text drawn without it, on both renderers, also
// where a wide edge takes the glyphs well past the font's size: the masked area covers their
// cells, or their lower rows (across) or left columns (down) would be lost.
TEST(DeviceDrawing, TextUnderAnOpenMaskIsTheTextWithoutIt)
{
    struct Case {
        const char* name;
        int32_t kind, vertical, edge;
    } const cases[] = {
        {"edge 6 across", kFontEdge, 0, 6},
        {"edge 4 down", kFontEdge, 1, 4},
        {"antialiased, edge 6 across", kFontAntialiasedEdge, 0, 6},
    };
    std::vector<std::function<void()>> scenes;
    for (const Case& c : cases) {
        scenes.push_back([c] { DrawSampleText(c.kind, c.vertical, c.edge); });
        scenes.push_back([c] { UnderOpenMask([c] { DrawSampleText(c.kind, c.vertical, c.edge); }); });
    }
    for (int32_t hardware : {0, 1}) {
        const std::vector<std::vector<uint32_t>> pictures = DrawScenes(hardware, scenes);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const std::vector<uint32_t>& plain = pictures[2 * i];
            const std::vector<uint32_t>& masked = pictures[2 * i + 1];
            ASSERT_EQ(plain.size(), masked.size());
            int32_t ink = 0;
            int32_t lost = 0;
            for (size_t p = 0; p < plain.size(); ++p) {
                ink += plain[p] != 0x606060u ? 1 : 0;
                lost += plain[p] != masked[p] ? 1 : 0;
            }
            EXPECT_GT(ink, 300) << cases[i].name << " on renderer " << hardware;
            EXPECT_EQ(lost, 0) << cases[i].name << " on renderer " << hardware;
        }
    }
}

// A sprite sheet cut into sub-graphs: drawn with the bilinear filter, stretched, at half
// pixels or turned, a sub-graph blends in none of the sheet's pixels around it (its edges hold
// their own texels, as a whole graph's do), and it still covers its whole destination.
TEST(DeviceDrawing, ASubGraphUnderBilinearFilteringShowsNoneOfItsSheet)
{
    // A red 40 x 20 sheet with a green sprite at (10, 6) to (30, 16).
    auto sprite = [] {
        BaseImage image{};
        EXPECT_EQ(AllocXrgbBaseImage(40, 20, &image), 0);
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 40; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 6 && y < 16;
                WriteBaseImagePixel(&image, x, y, inside ? 0 : 255, inside ? 200 : 0, 0, 255);
            }
        }
        const int32_t sheet = ConvertBaseImageToGraph(&image, nullptr, 0, 0, 0);
        DiscardBaseImage(&image);
        SetTextureFilterMode(1);
        return CreateSubGraph(10, 6, 20, 10, sheet);
    };
    struct Case {
        const char* name;
        int32_t covered;  // pixels the sprite's destination holds at least
        std::function<void()> draw;
    } const cases[] = {
        {"stretched five times", 100 * 50, [sprite] { DrawGraphStretched(5, 5, 105, 55, sprite(), 0); }},
        {"at half pixels", 19 * 9, [sprite] { DrawGraphStretchedFloat(110.5f, 20.5f, 130.5f, 30.5f, sprite(), 0); }},
        {"stretched three times at half pixels", 59 * 29,
         [sprite] { DrawGraphStretchedFloat(40.5f, 10.5f, 100.5f, 40.5f, sprite(), 0); }},
        // 60 x 30 turned by 30 degrees about its top-left corner at (60, 2).
        {"turned 30 degrees", 1600,
         [sprite] { DrawGraphFourCorners(60.0f, 2.0f, 111.96f, 32.0f, 96.96f, 57.98f, 45.0f, 27.98f, sprite(), 0); }},
    };
    std::vector<std::function<void()>> scenes;
    for (const Case& c : cases) {
        scenes.push_back([&c] {
            c.draw();
            SetTextureFilterMode(0);
        });
    }
    const std::vector<std::vector<uint32_t>> pictures = DrawScenes(1, scenes);
    for (size_t i = 0; i < std::size(cases); ++i) {
        int32_t stray = 0;
        int32_t green = 0;
        for (uint32_t p : pictures[i]) {
            stray += (p >> 16 & 0xFF) > 0x60 ? 1 : 0;  // redder than the grey backdrop
            green += (p >> 8 & 0xFF) > 0x60 ? 1 : 0;
        }
        EXPECT_EQ(stray, 0) << cases[i].name;
        EXPECT_GE(green, cases[i].covered) << cases[i].name;
    }
}

// A draw-target graph destroyed while selected stays the caller's target (GetDrawTarget) until
// another is selected, and takes nothing on either renderer: the wipe leaves every picture
// alone, draws, text and the clip are refused, the target is not read (lock, copy), and
// nothing lands on the back screen. Selecting the back screen draws there again.
TEST(DeviceDrawing, ADestroyedDrawTargetTakesNothingOnBothRenderers)
{
    std::vector<int32_t> results[2];
    for (int32_t hardware : {0, 1}) {
        std::vector<int32_t>& out = results[hardware];
        const std::vector<uint32_t> picture = DrawScene(hardware, [&out, hardware] {
            const int32_t sprite = CodedGraph(40, 20);
            const int32_t copy = CreateBlankGraph(10, 5);
            const int32_t target = CreateBlankGraph(40, 20);
            if (hardware) {
                // The device makes no draw-target graphs of its own: this one is made so by hand.
                GraphImage* image = FindGraphRecord(target)->image;
                DeviceReleaseGraphImage(image);
                image->request.renderTarget = 1;
                DeviceImageRecordOf(image)->format = GetTextureFormatIndex(&image->request);
                ASSERT_EQ(CreateGraphImageTextures(image), 0);
            }
            ASSERT_EQ(SelectDrawTarget(target), 0);
            out.push_back(DrawGraphAt(0, 0, sprite, 0));
            out.push_back(DestroyGraph(target));
            out.push_back(GetDrawTarget() == target ? 1 : 0);
            out.push_back(WipeDrawScreen(nullptr));
            out.push_back(DrawGraphAt(5, 7, sprite, 0));
            out.push_back(DrawGraphStretched(5, 7, 85, 47, sprite, 0));
            out.push_back(DrawGraphFourCorners(30, 5, 70, 5, 70, 25, 30, 25, sprite, 0));
            const int32_t font = CreateFontToHandle(L"", 16, 6, kFontPlain, -1, -1, 0, -1, -1);
            out.push_back(DrawTextWithFont(4, 4, L"Wg8", PackScreenColor(255, 255, 0), font, 0, 0));
            DestroyFontHandle(font);
            out.push_back(SetDrawClipRect(0, 0, 10, 10));
            const PixelRect area{0, 0, 10, 5};
            BaseImage locked{};
            out.push_back(LockBackBuffer(&area, &locked));
            UnlockBackBuffer();
            out.push_back(CopyScreenAreaToGraph(0, 0, 10, 5, copy));
            out.push_back(SelectDrawTarget(kDrawTargetBackScreen));
            out.push_back(DrawGraphAt(100, 30, sprite, 0));
        });
        ASSERT_EQ(picture.size(), static_cast<size_t>(kW) * kH);
        int32_t changed = 0;
        for (int32_t y = 0; y < kH; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                const bool drawn = x >= 100 && x < 140 && y >= 30 && y < 50;
                changed += !drawn && picture[static_cast<size_t>(y) * kW + x] != 0x606060u ? 1 : 0;
            }
        }
        EXPECT_EQ(changed, 0) << "renderer " << hardware;
        EXPECT_EQ(picture[static_cast<size_t>(35) * kW + 107], 0x171577u) << "renderer " << hardware;
    }
    const std::vector<int32_t> expected = {0, 0, 1, 0, -1, -1, -1, -1, -1, -1, -1, 0, 0};
    EXPECT_EQ(results[0], expected) << "software";
    EXPECT_EQ(results[1], expected) << "device";
}

// A graph drawn into takes every draw whole on both renderers, whether it is narrower than the
// screen, the screen's size or wider, and a sub-graph of one takes the draws at its own place
// in it: a wipe and a picture drawn into the target land on every pixel they cover and on no
// other, read back from the target itself and from the whole graph afterwards. Under a mask
// whose first columns block, the picture lands beside them, and the wipe, which clears the
// target itself whatever the mask, shows there; the target is read with the mask on, which
// reads the target, not the mask's work. Where the device would have to
// lay the graph over several textures (its largest texture forced smaller than the graph), it
// refuses it as the draw target with its line, and the graph keeps its fill; the software
// renderer takes it. On the device, a target larger than its depth buffer (which holds the
// screen) is drawn with no depth surface bound, as Direct3D 9 requires, and the depth buffer
// comes back with the back screen.
TEST(DeviceDrawing, DrawTargetGraphsTakeEveryDrawWhole)
{
    struct TargetCase {
        const char* name;
        int32_t width, height;
        PixelRect sub;       // the sub-graph drawn into; empty: the graph itself
        int32_t maxTexture;  // the device's largest texture while the graph is made; 0: its own
        int32_t masked;      // drawn under a mask blocking the target's first kMaskedColumns
    };
    constexpr int32_t kMaskedColumns = 8;
    const TargetCase cases[] = {
        {"narrower than the screen", 40, 30, {}, 0, 0},
        {"the screen's size", kW, kH, {}, 0, 0},
        {"wider than the screen", 200, 50, {}, 0, 0},
        {"wider and taller than the screen's depth buffer", 600, 100, {}, 0, 0},
        {"sub-graph of one wider and taller than the depth buffer", 600, 100, {500, 60, 590, 96}, 0, 0},
        {"sub-graph of one narrower", 40, 30, {10, 5, 34, 25}, 0, 0},
        {"sub-graph of one of the screen's size", kW, kH, {100, 20, 150, 52}, 0, 0},
        {"sub-graph of one wider", 200, 50, {150, 10, 196, 44}, 0, 0},
        {"the screen's size, masked", kW, kH, {}, 0, 1},
        {"sub-graph of one wider, masked", 200, 50, {150, 10, 196, 44}, 0, 1},
        {"over textures of 16", 40, 30, {}, 16, 0},
    };
    constexpr uint32_t kFill = 0x204060;
    // The count of pixels of an area read back that differ from what is expected at them, and
    // the first of them.
    auto differences = [](const std::vector<uint32_t>& pixels, int32_t width, int32_t height,
                          const std::function<uint32_t(int32_t, int32_t)>& expected, std::string* first) {
        int32_t wrong = 0;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t got = pixels[static_cast<size_t>(y) * width + x];
                if (got != expected(x, y) && wrong++ == 0) {
                    char text[96];
                    std::snprintf(text, sizeof text, "first at (%d, %d): %06X, not %06X", static_cast<int>(x),
                                  static_cast<int>(y), got, expected(x, y));
                    *first = text;
                }
            }
        }
        return wrong;
    };
    for (int32_t hardware : {0, 1}) {
        DrawScene(hardware, [&] {
            for (const TargetCase& c : cases) {
                const std::string name = std::string(hardware ? "device, " : "software, ") + c.name;
                const int32_t keptMax = g_graphicsDevice.maxTextureSize;
                if (hardware && c.maxTexture > 0) g_graphicsDevice.maxTextureSize = c.maxTexture;
                g_newGraphSettings.renderTarget = 1;
                const int32_t graph = CreateBlankGraph(c.width, c.height);
                g_newGraphSettings.renderTarget = 0;
                g_graphicsDevice.maxTextureSize = keptMax;
                ASSERT_GE(graph, 0) << name;
                ASSERT_EQ(PaintGraphColor(graph, kFill >> 16, kFill >> 8 & 0xFF, kFill & 0xFF, 255), 0) << name;
                const bool whole = c.sub.right == 0;
                const PixelRect place = whole ? PixelRect{0, 0, c.width, c.height} : c.sub;
                const int32_t w = place.right - place.left;
                const int32_t h = place.bottom - place.top;
                const int32_t target = whole ? graph : CreateSubGraph(place.left, place.top, w, h, graph);
                ASSERT_GE(target, 0) << name;
                const bool refused = hardware && c.maxTexture > 0;
                LogCapture log;
                ASSERT_EQ(SelectDrawTarget(target), refused ? -1 : 0) << name;
                EXPECT_EQ(log.Contains(L"複数のテクスチャに分かれたグラフィックは描画先にできません"), refused) << name;
                // The target wiped, then a picture drawn over all of it but its last 3 columns
                // and 2 rows, which keep the wipe's black, as the mask's blocked columns do.
                auto atTarget = [&](int32_t u, int32_t v) {
                    const bool drawn = u < w - 3 && v < h - 2 && (!c.masked || u >= kMaskedColumns);
                    return drawn ? CodedPixel(u, v) : 0u;
                };
                const int32_t picture = CodedGraph(w - 3, h - 2);
                std::string first;
                if (!refused) {
                    if (c.masked) {
                        ASSERT_EQ(CreateMaskScreen(), 0) << name;
                        ASSERT_EQ(SwitchMaskDrawing(1), 0) << name;
                        const PixelRect blocked{0, 0, kMaskedColumns, kH};
                        ASSERT_EQ(FillMaskScreenArea(&blocked, 1), 0) << name;
                    }
                    EXPECT_EQ(WipeDrawScreen(nullptr), 0) << name;
                    EXPECT_EQ(DrawGraphAt(0, 0, picture, 0), 0) << name;
                    // Read with the mask on: the target itself, not the mask's work.
                    EXPECT_EQ(differences(ReadBackScreen(0, 0, w, h), w, h, atTarget, &first), 0)
                        << name << ", the target read back: " << first;
                    if (hardware) {
                        EXPECT_EQ(DepthBindingFault(), "") << name << ", drawn into";
                    }
                    if (c.masked) EndMaskScreen();
                }
                // The graph read back whole: as the draw target, or where the device refused
                // it, drawn on the back screen.
                if (refused) {
                    ASSERT_EQ(GetDrawTarget(), kDrawTargetBackScreen) << name;
                    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0) << name;
                } else {
                    ASSERT_EQ(SelectDrawTarget(graph), 0) << name;
                }
                auto atGraph = [&](int32_t x, int32_t y) {
                    const int32_t u = x - place.left;
                    const int32_t v = y - place.top;
                    const bool inside = !refused && u >= 0 && v >= 0 && u < w && v < h;
                    return inside ? atTarget(u, v) : kFill;
                };
                EXPECT_EQ(differences(ReadBackScreen(0, 0, c.width, c.height), c.width, c.height, atGraph, &first), 0)
                    << name << ", the graph read back: " << first;
                if (hardware) {
                    EXPECT_EQ(DepthBindingFault(), "") << name << ", the graph selected";
                }
                SelectDrawTarget(kDrawTargetBackScreen);
                if (hardware) {
                    EXPECT_EQ(DepthBindingFault(), "") << name << ", the back screen again";
                }
                DestroyGraph(picture);
                if (!whole) DestroyGraph(target);
                DestroyGraph(graph);
            }
        });
    }
}

class DeviceGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartDeviceScreen(kW, kH, L"device graph test")); }
    void TearDown() override
    {
        InstallGraphRestoreHandler(nullptr);
        ShutDownGraphics();
        EndWindowAndState();
    }
    static uint32_t Expected(int32_t x, int32_t y)
    {
        return static_cast<uint32_t>((16 + x) & 0xFF) << 16 | static_cast<uint32_t>((16 + y) & 0xFF) << 8 | 0x77;
    }
};

TEST_F(DeviceGraphTest, TexturesLiveInTheDefaultPoolWithASystemMemoryTwin)
{
    const int32_t graph = CodedGraph(40, 20);
    const GraphRecord* record = FindGraphRecord(graph);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(IsDeviceImage(record->image));
    ASSERT_GE(DeviceImageOf(record->image).tileCount, 1);
    const TextureTile& tile = DeviceImageOf(record->image).tiles[0];
    ASSERT_NE(tile.texture, nullptr);
    D3DSURFACE_DESC desc{};
    tile.texture->GetLevelDesc(0, &desc);
    if (g_graphicsDevice.direct3dEx != nullptr) {
        EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
        ASSERT_NE(tile.twin, nullptr);
        D3DSURFACE_DESC twin{};
        tile.twin->GetLevelDesc(0, &twin);
        EXPECT_EQ(twin.Pool, D3DPOOL_SYSTEMMEM);
    } else {
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    }
    EXPECT_EQ(tile.textureWidth, 64);
    EXPECT_EQ(tile.textureHeight, 32);
}

// The device makes only the graphs its process can hold beside the live ones: of sixteen of
// 4096 x 4096 (64 MiB of texels each, held twice over) it makes a few and refuses the next
// with the refusal line of an image that cannot be held, where a bound at the whole address
// space made them all and their pictures went nowhere. Every graph made takes its picture,
// and destroying them gives their room back for as many again.
TEST_F(DeviceGraphTest, TheDeviceMakesOnlyTheGraphsItsProcessCanHold)
{
    size_t first = 0;
    for (int32_t round = 0; round < 2; ++round) {
        LogCapture log;
        std::vector<int32_t> made;
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t graph = CreateBlankGraph(4096, 4096);
            if (graph < 0) break;
            made.push_back(graph);
        }
        EXPECT_GE(made.size(), 2u) << "round " << round;
        EXPECT_LE(made.size(), 4u) << "round " << round;
        EXPECT_TRUE(log.Contains(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n"));
        for (size_t i = 0; i < made.size(); ++i) {
            const int32_t red = 10 + static_cast<int32_t>(i) + 20 * round;
            ASSERT_EQ(PaintGraphColor(made[i], red, 200, 30, 255), 0) << "round " << round << ", graph " << i;
            WipeDrawScreen(nullptr);
            ASSERT_EQ(DrawGraphStretched(0, 0, 16, 16, made[i], 0), 0);
            EXPECT_EQ(ReadBackScreen(8, 8, 1, 1)[0], static_cast<uint32_t>(red) << 16 | 200u << 8 | 30u)
                << "round " << round << ", graph " << i;
        }
        for (int32_t graph : made) DestroyGraph(graph);
        if (round == 0) {
            first = made.size();
        } else {
            EXPECT_EQ(made.size(), first) << "the destroyed graphs' room is free again";
        }
    }
}

// Within the budget, a graph whose textures the process has no room for at the moment is
// refused too: every texel is written once as it is made, so that the room missing shows at
// creation and not as a picture that later never arrives.
TEST_F(DeviceGraphTest, AGraphWhoseTexturesFindNoRoomIsRefused)
{
    // The free address space taken, down to pieces of a megabyte.
    std::vector<void*> taken;
    for (size_t chunk = size_t{256} << 20; chunk >= (size_t{1} << 20); chunk /= 2) {
        while (void* block = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS)) taken.push_back(block);
    }
    const int32_t graph = CreateBlankGraph(4096, 4096);
    for (void* block : taken) VirtualFree(block, 0, MEM_RELEASE);
    EXPECT_EQ(graph, -1);
    const int32_t again = CreateBlankGraph(4096, 4096);
    EXPECT_GE(again, 0) << "made once the room is back";
    DestroyGraph(again);
}

TEST_F(DeviceGraphTest, AGraphLargerThanTheLargestTextureIsTiled)
{
    const int32_t graph = TiledCodedGraph(150, 50, 32);
    const GraphRecord* record = FindGraphRecord(graph);
    ASSERT_NE(record, nullptr);
    EXPECT_GT(DeviceViewOf(record).pieceCount, 4);
    for (int32_t i = 0; i < DeviceImageOf(record->image).tileCount; ++i) {
        EXPECT_LE(DeviceImageOf(record->image).tiles[i].textureWidth, 32);
        EXPECT_LE(DeviceImageOf(record->image).tiles[i].textureHeight, 32);
    }
    WipeDrawScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(3, 4, graph, 0), 0);
    const std::vector<uint32_t> screen = ReadScreen();
    int32_t wrong = 0;
    for (int32_t y = 0; y < 50; ++y) {
        for (int32_t x = 0; x < 150; ++x) {
            wrong += screen[static_cast<size_t>(y + 4) * kW + x + 3] != Expected(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The device restarts as after a loss: every graph's textures go with the old device and come
// back on the new one, filled again by the restore routine.
int32_t s_restoredGraph = -1;
int32_t s_restoreRuns = 0;
int32_t RefillCodedGraph()
{
    ++s_restoreRuns;
    BaseImage image = CodedPicture(40, 20);
    RefillGraphFromBaseImage(&image, nullptr, s_restoredGraph, 0, 0, 0);
    DiscardBaseImage(&image);
    return 0;
}

TEST_F(DeviceGraphTest, ARestartRecreatesEveryGraphTextureAndRunsTheRestore)
{
    s_restoredGraph = CodedGraph(40, 20);
    const int32_t unrestored = CodedGraph(40, 20);
    s_restoreRuns = 0;
    InstallGraphRestoreHandler(RefillCodedGraph);
    IDirect3DDevice9* before = g_graphicsDevice.device;
    ASSERT_EQ(RestartDeviceKeepingMode(), 0);
    ASSERT_EQ(g_screenSettings.hardwareActive, 1);
    EXPECT_NE(g_graphicsDevice.device, nullptr);
    (void)before;
    EXPECT_EQ(s_restoreRuns, 1);
    for (int32_t graph : {s_restoredGraph, unrestored}) {
        const GraphRecord* record = FindGraphRecord(graph);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(DeviceImageOf(record->image).tiles[0].texture, nullptr);
        IDirect3DDevice9* owner = nullptr;
        DeviceImageOf(record->image).tiles[0].texture->GetDevice(&owner);
        EXPECT_EQ(owner, g_graphicsDevice.device);
        if (owner != nullptr) owner->Release();
    }
    WipeDrawScreen(nullptr);
    DrawGraphAt(0, 0, s_restoredGraph, 0);
    DrawGraphAt(50, 0, unrestored, 0);
    const std::vector<uint32_t> screen = ReadScreen();
    EXPECT_EQ(screen[static_cast<size_t>(5) * kW + 7], Expected(7, 5));
    // A graph without a file or a routine for it is there again, empty (black).
    EXPECT_EQ(screen[static_cast<size_t>(5) * kW + 57], 0u);
}

// A graph whose image is a render target (no operation of the library asks for one on the
// device: its textures are made again as draw targets here) takes pictures through a
// system-memory surface, into every tile the area overlaps.
TEST_F(DeviceGraphTest, PicturesReachRenderTargetGraphsThroughSystemMemory)
{
    const int32_t kept = g_graphicsDevice.maxTextureSize;
    g_graphicsDevice.maxTextureSize = 16;
    const int32_t graph = CreateBlankGraph(40, 20);
    g_graphicsDevice.maxTextureSize = kept;
    GraphRecord* record = FindGraphRecord(graph);
    ASSERT_NE(record, nullptr);
    GraphImage* image = record->image;
    DeviceReleaseGraphImage(image);
    image->request.renderTarget = 1;
    DeviceImageRecordOf(image)->format = GetTextureFormatIndex(&image->request);
    ASSERT_EQ(CreateGraphImageTextures(image), 0);
    ASSERT_GT(DeviceImageOf(image).tileCount, 2);
    D3DSURFACE_DESC desc{};
    DeviceImageOf(image).tiles[0].texture->GetLevelDesc(0, &desc);
    ASSERT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    ASSERT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    LogCapture log;
    BaseImage picture = CodedPicture(64, 24);
    EXPECT_EQ(TransferImageToGraph(&picture, nullptr, nullptr, 5, 2, graph, 0), 0);
    const PixelRect rect{0, 0, 10, 6};
    EXPECT_EQ(TransferImageRectToGraph(&picture, nullptr, &rect, 25, 12, graph, 0), 0);
    EXPECT_EQ(log.Joined(), L"");
    WipeDrawScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    const std::vector<uint32_t> screen = ReadScreen();
    int32_t wrong = 0;
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            const bool moved = x >= 25 && x < 35 && y >= 12 && y < 18;
            const uint32_t expected = moved ? Expected(x - 25, y - 12) : Expected(5 + x, 2 + y);
            wrong += screen[static_cast<size_t>(y) * kW + x] != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0);

    // No system-memory surface in the texture's format: its line, and the graph as it was.
    const int32_t index = DeviceImageOf(image).format;
    const uint32_t format = g_textureFormats[index];
    g_textureFormats[index] = D3DFMT_UNKNOWN;
    EXPECT_EQ(TransferImageToGraph(&picture, nullptr, nullptr, 0, 0, graph, 0), -1);
    g_textureFormats[index] = format;
    EXPECT_TRUE(log.Contains(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n"));
    DiscardBaseImage(&picture);
}

TEST_F(DeviceGraphTest, SubtractIsEmulatedWhereTheDeviceLacksTheBlendOperation)
{
    const int32_t kept = g_graphicsDevice.blendOpCapable;
    g_graphicsDevice.blendOpCapable = 0;
    g_deviceBlendOpCapable = 0;
    BaseImage grey{};
    ASSERT_EQ(AllocXrgbBaseImage(20, 10, &grey), 0);
    BaseImage white{};
    ASSERT_EQ(AllocXrgbBaseImage(20, 10, &white), 0);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            WriteBaseImagePixel(&grey, x, y, 128, 100, 60, 255);
            WriteBaseImagePixel(&white, x, y, 40, 255, 10, 255);
        }
    }
    const int32_t under = ConvertBaseImageToGraph(&grey, nullptr, 0, 0, 0);
    const int32_t over = ConvertBaseImageToGraph(&white, nullptr, 0, 0, 0);
    DiscardBaseImage(&grey);
    DiscardBaseImage(&white);
    WipeDrawScreen(nullptr);
    DrawGraphAt(10, 10, under, 0);
    SelectBlendMode(3, 255);
    DrawGraphAt(10, 10, over, 0);
    SelectBlendMode(0, 255);
    const std::vector<uint32_t> screen = ReadScreen();
    const uint32_t p = screen[static_cast<size_t>(15) * kW + 15];
    EXPECT_NEAR(static_cast<int>(p >> 16 & 0xFF), 88, 2);
    EXPECT_NEAR(static_cast<int>(p >> 8 & 0xFF), 0, 2);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 50, 2);
    // The mode and the bright colour are as the caller left them.
    EXPECT_EQ(g_drawSettings.blendMode, 0);
    EXPECT_EQ(DrawBrightRgb(g_drawSettings), 0xFFFFFFu);
    g_graphicsDevice.blendOpCapable = kept;
    g_deviceBlendOpCapable = kept;
}

// Stretched under bilinear filtering, a graph of blocks blends its edge texels with the
// texels past them as a graph of the same picture expanded does: the texture's padding repeats
// the last column and row (a zero block there would darken the edge). The pictures are opaque:
// the library's decoder gives a transparent DXT1 texel the colour between its end points, the
// device black, which filtering would blend in. Within 2 steps, as the decoders round apart.
// Pictures other than the graph's own blocks over its whole texture are refused with their
// line, the graph as it was: plain pixels, blocks of another kind, a part of the picture.
TEST_F(DeviceGraphTest, BlockCompressedGraphsKeepTheirEdgesAndRefuseOtherPictures)
{
    SetTextureFilterMode(1);
    for (const BlockCase& c : kBlockCases) {
        const std::string name = "DXT" + std::to_string(c.kind) + " " + std::to_string(c.width) + " x " +
                                 std::to_string(c.height);
        BaseImage picture = BlockPicture(c.kind, c.width, c.height, true);
        BaseImage expanded = ExpandedCopy(picture);
        const int32_t blocks = ConvertBaseImageToGraph(&picture, nullptr, 0, 0, 0);
        const int32_t plain = ConvertBaseImageToGraph(&expanded, nullptr, 0, 0, 0);
        ASSERT_GE(blocks, 0) << name;
        ASSERT_GE(plain, 0) << name;
        std::vector<uint32_t> screens[2];
        for (int32_t i = 0; i < 2; ++i) {
            WipeDrawScreen(nullptr);
            ASSERT_EQ(DrawGraphStretched(0, 0, 8 * c.width, 4 * c.height, i == 0 ? blocks : plain, 0), 0) << name;
            screens[i] = ReadScreen();
        }
        std::string first;
        EXPECT_EQ(CountDifferences(screens[0], screens[1], 2, 0, &first), 0) << name << ": " << first;

        LogCapture log;
        const BaseImage other = BlockPicture(c.kind == 1 ? 5 : 1, c.width, c.height);
        const PixelRect part{0, 0, c.width, c.height - 1};
        EXPECT_EQ(TransferImageToGraph(&expanded, nullptr, nullptr, 0, 0, blocks, 0), -1) << name;
        EXPECT_EQ(TransferImageToGraph(&other, nullptr, nullptr, 0, 0, blocks, 0), -1) << name;
        EXPECT_EQ(TransferImageRectToGraph(&picture, nullptr, &part, 0, 0, blocks, 0), -1) << name;
        EXPECT_EQ(log.texts, (std::vector<std::wstring>(
                                 3, L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n")))
            << name;
        WipeDrawScreen(nullptr);
        ASSERT_EQ(DrawGraphStretched(0, 0, 8 * c.width, 4 * c.height, blocks, 0), 0) << name;
        EXPECT_EQ(ReadScreen(), screens[0]) << name << ": the refusals changed the graph";
        BaseImage discard = other;
        DiscardBaseImage(&discard);
        DiscardBaseImage(&expanded);
        DiscardBaseImage(&picture);
        DestroyGraph(blocks);
        DestroyGraph(plain);
    }
    SetTextureFilterMode(0);
}

// A graph that can be a draw target keeps the padding column and row that an ordinary graph's
// tiles keep: stretched under bilinear filtering, the two show the same picture, whether it
// came in as a picture or as a colour fill, where a padding left black darkened the far edges.
TEST_F(DeviceGraphTest, DrawTargetGraphsKeepTheEdgeOfOrdinaryGraphs)
{
    g_newGraphSettings.renderTarget = 1;
    const int32_t target = CreateBlankGraph(40, 20);
    g_newGraphSettings.renderTarget = 0;
    const int32_t ordinary = CreateBlankGraph(40, 20);
    ASSERT_GE(target, 0);
    ASSERT_GE(ordinary, 0);
    ASSERT_EQ(FindGraphRecord(target)->image->request.renderTarget, 1);
    ASSERT_EQ(FindGraphRecord(ordinary)->image->request.renderTarget, 0);
    BaseImage picture = CodedPicture(40, 20);
    const std::function<int32_t(int32_t)> fills[] = {
        [&picture](int32_t graph) { return TransferImageToGraph(&picture, nullptr, nullptr, 0, 0, graph, 0); },
        [](int32_t graph) { return PaintGraphColor(graph, 230, 180, 90, 255); },
    };
    SetTextureFilterMode(1);
    for (size_t f = 0; f < 2; ++f) {
        std::vector<uint32_t> screens[2];
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t graph = i == 0 ? target : ordinary;
            ASSERT_EQ(fills[f](graph), 0) << "fill " << f;
            WipeDrawScreen(nullptr);
            ASSERT_EQ(DrawGraphStretched(0, 0, kW, kH, graph, 0), 0);
            screens[i] = ReadScreen();
        }
        std::string first;
        EXPECT_EQ(CountDifferences(screens[0], screens[1], 0, 0, &first), 0) << "fill " << f << ": " << first;
    }
    SetTextureFilterMode(0);
    DiscardBaseImage(&picture);
}

// A graph the device cannot draw into (a draw-target graph whose textures went) is refused as
// the draw target: the target stays the back screen, and draws go on landing there.
TEST_F(DeviceGraphTest, ADrawTargetTheDeviceCannotTakeIsRefused)
{
    g_newGraphSettings.renderTarget = 1;
    const int32_t target = CreateBlankGraph(40, 20);
    g_newGraphSettings.renderTarget = 0;
    ASSERT_GE(target, 0);
    DeviceReleaseGraphImage(FindGraphRecord(target)->image);
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
    EXPECT_EQ(SelectDrawTarget(target), -1);
    EXPECT_EQ(GetDrawTarget(), kDrawTargetBackScreen);
    WipeDrawScreen(nullptr);
    ASSERT_EQ(DrawGraphAt(3, 4, CodedGraph(40, 20), 0), 0);
    EXPECT_EQ(ReadScreen()[static_cast<size_t>(4 + 5) * kW + 3 + 7], Expected(7, 5));
}

TEST_F(DeviceGraphTest, ScreenAreasCopyIntoGraphs)
{
    const int32_t source = CodedGraph(40, 20);
    WipeDrawScreen(nullptr);
    DrawGraphAt(0, 0, source, 0);
    const int32_t copy = CreateBlankGraph(10, 5);
    EXPECT_EQ(CopyScreenAreaToGraph(4, 3, 14, 8, copy), 0);
    EXPECT_EQ(CopyScreenAreaToGraph(4, 3, 15, 8, copy), -1);  // not the graph's size
    EXPECT_EQ(CopyScreenAreaToGraph(-1, 3, 9, 8, copy), -1);
    EXPECT_EQ(CopyScreenAreaToGraph(4, 3, 14, 8, -1), -1);
    WipeDrawScreen(nullptr);
    DrawGraphAt(100, 30, copy, 0);
    const std::vector<uint32_t> screen = ReadScreen();
    EXPECT_EQ(screen[static_cast<size_t>(30) * kW + 100], Expected(4, 3));
    EXPECT_EQ(screen[static_cast<size_t>(34) * kW + 109], Expected(13, 7));
}

TEST_F(DeviceGraphTest, TextDrawsThroughTheGlyphTexture)
{
    const int32_t font = CreateFontToHandle(L"", 16, 6, kFontAntialiased, -1, -1, 0, -1, -1);
    ASSERT_GE(font, 0);
    const FontRecord* record = GetFontRecord(font);
    ASSERT_EQ(record->textureCache, 1);
    ASSERT_GE(record->cacheGraph, 0);
    WipeDrawScreen(nullptr);
    EXPECT_EQ(DrawTextWithFont(4, 4, L"W88", PackScreenColor(255, 255, 0), font, 0, 0), 0);
    const std::vector<uint32_t> screen = ReadScreen();
    int32_t lit = 0;
    int32_t outside = 0;
    for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t p = screen[static_cast<size_t>(y) * kW + x];
            if (p == 0) continue;
            (x >= 4 && x < 60 && y >= 4 && y < 26 ? lit : outside) += 1;
            EXPECT_EQ(p & 0xFF, 0u) << "yellow text has no blue, at " << x << "," << y;
        }
    }
    EXPECT_GT(lit, 40);
    EXPECT_EQ(outside, 0);
    DestroyFontHandle(font);
}

// ---- A true loss of a plain device

// Ends the process with a message when a test has not finished in time, so that a recovery
// that waits forever fails instead of hanging the run.
class Deadline {
public:
    explicit Deadline(DWORD milliseconds) : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), limit_(milliseconds)
    {
        thread_ = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~Deadline()
    {
        SetEvent(done_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(done_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    static DWORD WINAPI Watch(void* self)
    {
        const auto* d = static_cast<const Deadline*>(self);
        if (WaitForSingleObject(d->done_, d->limit_) == WAIT_TIMEOUT) {
            std::fprintf(stderr, "device loss test: not finished after %lu ms, the recovery hangs\n",
                         static_cast<unsigned long>(d->limit_));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        return 0;
    }
    HANDLE done_;
    DWORD limit_;
    HANDLE thread_ = nullptr;
};

// The library's raw "BGRA" picture file.
bool WriteBgraFile(const std::wstring& path, const BaseImage& picture)
{
    std::vector<uint8_t> bytes = {'B', 'G', 'R', 'A', 8, 8, 8, 8};
    for (uint32_t v : {uint32_t(picture.width), uint32_t(picture.height)}) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    }
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            int r = 0;
            int g = 0;
            int b = 0;
            uint32_t value = 0;
            std::memcpy(&value, picture.pixels + ptrdiff_t{picture.pitch} * y + ptrdiff_t{x} * 4, 4);
            DecodePixelColor(&picture.format, value, &r, &g, &b, nullptr);
            bytes.insert(bytes.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 255});
        }
    }
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// A plain (non-Ex) device with a scene of graphs that come back in different ways: one made
// from a picture in memory and refilled by the application's restore routine, one loaded from
// a file and restored from it, one larger than the largest texture (tiled), and text through
// a glyph texture.
class DeviceLossTest : public DeviceGraphTest {
protected:
    void SetUp() override
    {
        g_direct3DExRefused = 1;
        ASSERT_NO_FATAL_FAILURE(DeviceGraphTest::SetUp());
        ASSERT_EQ(g_graphicsDevice.direct3dEx, nullptr) << "the device must be one that can be lost";
        // The activation handler, as the library's start-up registers it.
        RegisterRuntimeWindowHandlers();

        s_memoryPicture = CodedPicture(40, 20);
        s_memoryGraph = ConvertBaseImageToGraph(&s_memoryPicture, nullptr, 0, 0, 0);
        ASSERT_GE(s_memoryGraph, 0);

        wchar_t folder[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
        path_ = std::wstring(folder) + L"quarn_device_loss_" + std::to_wstring(GetCurrentProcessId()) + L".bgra";
        BaseImage filePicture = CodedPicture(64, 24);
        ASSERT_TRUE(WriteBgraFile(path_, filePicture));
        fileGraph_ = CreateBlankGraph(40, 20);
        ASSERT_EQ(TransferImageToGraph(&filePicture, path_.c_str(), nullptr, 20, 3, fileGraph_, 0), 0);
        DiscardBaseImage(&filePicture);

        const int32_t kept = g_graphicsDevice.maxTextureSize;
        g_graphicsDevice.maxTextureSize = 32;
        s_tiledPicture = CodedPicture(150, 34);
        s_tiledGraph = ConvertBaseImageToGraph(&s_tiledPicture, nullptr, 0, 0, 0);
        g_graphicsDevice.maxTextureSize = kept;
        ASSERT_GE(s_tiledGraph, 0);
        ASSERT_GT(DeviceImageOf(FindGraphRecord(s_tiledGraph)->image).tileCount, 4);

        font_ = CreateFontToHandle(L"", 16, 6, kFontAntialiased, -1, -1, 0, -1, -1);
        ASSERT_GE(font_, 0);
        // A mask keeps the tiled graph's lower right corner undrawn. While it is on, wipes
        // clear the mask's work surface: the screen is wiped before.
        WipeDrawScreen(nullptr);
        ASSERT_EQ(CreateMaskScreen(), 0);
        const PixelRect masked{120, 40, kW, kH};
        ASSERT_EQ(FillMaskScreenArea(&masked, 1), 0);
        s_restoreRuns = 0;
        InstallGraphRestoreHandler(RestoreScene);
    }
    void TearDown() override
    {
        DeviceGraphTest::TearDown();
        g_direct3DExRefused = 0;
        DiscardBaseImage(&s_memoryPicture);
        DiscardBaseImage(&s_tiledPicture);
        if (!path_.empty()) DeleteFileW(path_.c_str());
    }

    // The application's restore routine: pictures it holds in memory go back into their
    // graphs, the rest come from their files.
    static int32_t RestoreScene()
    {
        ++s_restoreRuns;
        RefillGraphFromBaseImage(&s_memoryPicture, nullptr, s_memoryGraph, 0, 0, 0);
        RefillGraphFromBaseImage(&s_tiledPicture, nullptr, s_tiledGraph, 0, 0, 0);
        return RestoreGraphsFromFiles();
    }

    std::vector<uint32_t> DrawTheScene()
    {
        WipeDrawScreen(nullptr);
        DrawGraphAt(2, 2, s_memoryGraph, 0);
        DrawGraphAt(46, 2, fileGraph_, 0);
        DrawGraphAt(5, 24, s_tiledGraph, 0);
        DrawTextWithFont(92, 2, L"W8", PackScreenColor(255, 255, 0), font_, 0, 0);
        return ReadScreen();
    }

    // The scene before the loss: every part of it where it belongs.
    static void ExpectSceneDrawn(const std::vector<uint32_t>& screen)
    {
        auto at = [&screen](int32_t x, int32_t y) { return screen[static_cast<size_t>(y) * kW + x]; };
        EXPECT_EQ(at(2 + 7, 2 + 5), Expected(7, 5)) << "memory graph";
        EXPECT_EQ(at(46 + 1, 2 + 1), Expected(20 + 1, 3 + 1)) << "file graph at its offset in the file";
        EXPECT_EQ(at(5 + 100, 24 + 3), Expected(100, 3)) << "tiled graph";
        EXPECT_EQ(at(5 + 60, 24 + 30), Expected(60, 30)) << "tiled graph, lower row of tiles";
        EXPECT_EQ(at(5 + 140, 24 + 30), 0u) << "masked";
        int32_t lit = 0;
        for (int32_t y = 2; y < 22; ++y) {
            for (int32_t x = 92; x < kW; ++x) lit += (at(x, y) & 0xFFFF00) == 0xFFFF00 ? 1 : 0;
        }
        EXPECT_GT(lit, 20) << "text";
    }

    // The device is back, every graph's textures on it, and the restore ran once.
    void ExpectRecovered(const std::vector<uint32_t>& before)
    {
        ASSERT_EQ(g_screenSettings.hardwareActive, 1);
        ASSERT_NE(g_graphicsDevice.device, nullptr);
        // Wine's device is left half torn down by the failed reset: nothing more is drawn on it.
        ASSERT_EQ(g_graphicsDevice.device->TestCooperativeLevel(), D3D_OK) << "the device is still lost";
        EXPECT_EQ(s_restoreRuns, 1);
        for (int32_t graph : {s_memoryGraph, fileGraph_, s_tiledGraph}) {
            const GraphImage* image = FindGraphRecord(graph)->image;
            for (int32_t i = 0; i < DeviceImageOf(image).tileCount; ++i) {
                IDirect3DDevice9* owner = nullptr;
                ASSERT_NE(DeviceImageOf(image).tiles[i].texture, nullptr) << "graph " << graph << " tile " << i;
                DeviceImageOf(image).tiles[i].texture->GetDevice(&owner);
                EXPECT_EQ(owner, g_graphicsDevice.device);
                if (owner != nullptr) owner->Release();
            }
        }
        const std::vector<uint32_t> after = DrawTheScene();
        std::string first;
        EXPECT_EQ(CountDifferences(before, after, 0, 0, &first), 0) << first;
        EXPECT_EQ(PresentScreen(), 0);
    }

    static BaseImage s_memoryPicture;
    static BaseImage s_tiledPicture;
    static int32_t s_memoryGraph;
    static int32_t s_tiledGraph;
    static int32_t s_restoreRuns;
    std::wstring path_;
    int32_t fileGraph_ = -1;
    int32_t font_ = -1;
    Deadline deadline_{static_cast<DWORD>(scaled_wait_ms(60000))};
};
BaseImage DeviceLossTest::s_memoryPicture{};
BaseImage DeviceLossTest::s_tiledPicture{};
int32_t DeviceLossTest::s_memoryGraph = -1;
int32_t DeviceLossTest::s_tiledGraph = -1;
int32_t DeviceLossTest::s_restoreRuns = 0;

TEST_F(DeviceLossTest, ActivationBringsALostWindowedDeviceBack)
{
    const std::vector<uint32_t> before = DrawTheScene();
    ExpectSceneDrawn(before);
    ASSERT_NO_FATAL_FAILURE(LoseTheDevice());
    // The frame's present reports the loss and changes nothing.
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(s_restoreRuns, 0);
    SendMessageW(QueryMainWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
    ExpectRecovered(before);
}

TEST_F(DeviceLossTest, ARestartKeepingTheModeBringsALostDeviceBack)
{
    const std::vector<uint32_t> before = DrawTheScene();
    // The full screen's sub back buffer is on the lost device too.
    ASSERT_EQ(EnsureSubBackBuffer(), 0);
    ASSERT_NO_FATAL_FAILURE(LoseTheDevice());
    IDirect3DDevice9* old = g_graphicsDevice.device;
    old->AddRef();
    ASSERT_EQ(RestartDeviceKeepingMode(), 0);
    EXPECT_EQ(old->Release(), 0u) << "references to the lost device are left";
    ExpectRecovered(before);
}

// When no device can be made after the loss, the software screen takes the device's place and
// everything the application holds stays: its graphs (made again in memory and refilled by its
// restore routine, or from their file), its font and its mask; new graphs draw beside them.
TEST_F(DeviceLossTest, ALossWithoutANewDeviceKeepsEveryHandleOnTheSoftwareScreen)
{
    ASSERT_NO_FATAL_FAILURE(LoseTheDevice());
    g_deviceCreationRefused = 1;
    SendMessageW(QueryMainWindow(), WM_ACTIVATE, WA_ACTIVE, 0);
    g_deviceCreationRefused = 0;
    EXPECT_EQ(g_screenSettings.hardwareActive, 0);
    EXPECT_EQ(g_graphicsDevice.device, nullptr);
    ASSERT_TRUE(TestMemImgValid(&g_screenImages.primary));
    EXPECT_EQ(s_restoreRuns, 1);
    for (int32_t graph : {s_memoryGraph, fileGraph_, s_tiledGraph}) {
        ASSERT_EQ(TestGraphHandle(graph), 1) << graph;
        EXPECT_NE(SoftImageOf(FindGraphRecord(graph)->image), nullptr) << graph;
    }
    // Software drawing under the mask goes to its work image, and a read of the screen while
    // the mask is on reads that: the screen is read with mask drawing off.
    DrawTheScene();
    const int32_t graph = CodedGraph(40, 20);
    ASSERT_EQ(DrawGraphAt(60, 30, graph, 0), 0);
    ASSERT_EQ(SwitchMaskDrawing(0), 0);
    const std::vector<uint32_t> screen = ReadScreen();
    ExpectSceneDrawn(screen);
    EXPECT_EQ(screen[static_cast<size_t>(30 + 5) * kW + 60 + 7], Expected(7, 5));
    EXPECT_EQ(PresentScreen(), 0);
}

}  // namespace
