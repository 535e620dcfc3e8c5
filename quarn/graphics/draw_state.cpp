// The draw settings' setters and getters, colour values and the reset defaults.
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"
#include "quarn/graphics/lights.h"
#include "quarn/graphics/mask.h"

namespace {

// Limits a channel or parameter to 0..255: -5 gives 0, 300 gives 255 and 128 stays 128.
int32_t Clamp255(int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// Hands the current back end the category of setting that changed. Callers store the new value in
// g_drawSettings first, so the call comes after the value is in place.
void NotifyBackend(int32_t change) { CurrentRenderBackend()->applyDrawState(change); }

}  // namespace

// The parameter is clamped before the comparison, so a call with 300 after one with 255 finds the
// same setting and returns early. While drawing is disabled nothing is stored. Every path returns
// 0.
int SelectBlendMode(int mode, int parameter)
{
    DrawSettings& s = g_drawSettings;
    const int32_t p = Clamp255(parameter);
    const BlendMode named = static_cast<BlendMode>(mode);
    if (s.drawingDisabled || (s.blendMode == named && s.blendParam == p)) {
        return 0;
    }
    // Waits before any field changes, so the back end is told only once both blend fields hold
    // their new values.
    WaitForActiveWindow();
    s.blendMode = named;
    s.blendParam = p;
    NotifyBackend(kRenderBlendInputs);
    return 0;
}

// Packs the clamped channels as 0xRRGGBB: (255, 128, 0) gives 0xFF8000. The back end is told only
// when the result differs from what DrawBrightRgb gives for the current settings. This setter does
// not check drawingDisabled.
int StoreBrightChannels(int red, int green, int blue)
{
    const uint32_t rgb = static_cast<uint32_t>(Clamp255(red)) << 16 | static_cast<uint32_t>(Clamp255(green)) << 8 |
                         static_cast<uint32_t>(Clamp255(blue));
    if (DrawBrightRgb(g_drawSettings) == rgb) {
        return 0;
    }
    g_drawSettings.brightColor = rgb;
    NotifyBackend(kRenderBlendInputs);
    return 0;
}

// Splits 0xRRGGBB into channels, and the top byte is dropped: 0x12FF8000 gives (255, 128, 0).
void StoreBrightRgb(uint32_t rgb)
{
    StoreBrightChannels(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
                        static_cast<int>(rgb & 0xFF));
}

int GetTextureFilterMode() { return g_drawSettings.filterMode; }

// Any int is stored without a range check. A repeated value, or disabled drawing, skips the back
// end.
int SetTextureFilterMode(int mode)
{
    DrawSettings& s = g_drawSettings;
    if (s.drawingDisabled || s.filterMode == mode) {
        return 0;
    }
    s.filterMode = mode;
    NotifyBackend(kRenderFilterMode);
    return 0;
}

// -1 selects no blend graph and skips the description. Any other handle must describe as a live
// graph with an image, or the call returns -1 with the settings unchanged.
int SelectBlendGraph(int graph, int borderPosition, int borderRange)
{
    DrawSettings& s = g_drawSettings;
    if (s.drawingDisabled) {
        return 0;
    }
    if (s.blendGraph == graph && s.blendBorderPos == borderPosition && s.blendBorderRange == borderRange) {
        return 0;
    }
    GraphDrawInfo info{};
    if (graph != -1) {
        if (DescribeGraph(graph, &info) != 0) {
            return -1;
        }
    }
    // The handle is stored before the wait, and the borders after it, clamped to 0..255. The back
    // end's result is the caller's result.
    s.blendGraph = graph;
    WaitForActiveWindow();
    s.blendBorderPos = Clamp255(borderPosition);
    s.blendBorderRange = Clamp255(borderRange);
    return CurrentRenderBackend()->selectBlendGraph(graph, s.blendBorderPos, s.blendBorderRange);
}

// The fog setters store their value and tell the back end on every call, even when the value is
// unchanged.
int SetFogMode(int mode)
{
    g_drawSettings.fogMode = mode;
    NotifyBackend(kRenderFog);
    return 0;
}

// The alpha byte is always 0xFF: (255, 0, 0) is stored as 0xFFFF0000.
int SetFogColor(int red, int green, int blue)
{
    g_drawSettings.fogColor = 0xFF000000u | static_cast<uint32_t>(Clamp255(red)) << 16 |
                              static_cast<uint32_t>(Clamp255(green)) << 8 | static_cast<uint32_t>(Clamp255(blue));
    NotifyBackend(kRenderFog);
    return 0;
}

int SetFogStartEnd(float start, float end)
{
    g_drawSettings.fogStart = start;
    g_drawSettings.fogEnd = end;
    NotifyBackend(kRenderFog);
    return 0;
}

// Any nonzero flag asks for hardware and clears softwareOnly; 0 sets it. After start-up the call
// returns -1 and changes nothing.
int RequestHardwareRendering(int flag)
{
    // Once the library has started, the renderer has been chosen.
    if (HasLibraryStarted()) {
        return -1;
    }
    g_screenSettings.softwareOnly = flag == 0 ? 1 : 0;
    return 0;
}

int IsHardwareRenderingRequested() { return g_screenSettings.softwareOnly == 0 ? 1 : 0; }

// 16 configured colour bits select RGB565; any other depth selects XRGB32.
const ColorFormat* ScreenColorFormat()
{
    return GetMemImgColorFormat(GetConfiguredColorBits() == 16 ? kMemImgRgb565 : kMemImgXrgb32, 0, 0);
}

uint32_t PackScreenColor(int red, int green, int blue)
{
    // Always encodes full alpha (255).
    return EncodePixelColor(ScreenColorFormat(), Clamp255(red), Clamp255(green), Clamp255(blue), 255);
}

int UnpackScreenColor(uint32_t color, int* red, int* green, int* blue)
{
    // The alpha pointer is null, so only the three colour channels are written out.
    DecodePixelColor(ScreenColorFormat(), color, red, green, blue, nullptr);
    return 0;
}

// out must hold four floats. It is returned so the call can be used as a value.
float* MakeFloatColor(float* out, float r, float g, float b, float a)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
    return out;
}

uint32_t ComputeBatchVertexColor()
{
    const DrawSettings& s = g_drawSettings;
    // With a blend mode set, blendParam becomes the alpha byte; otherwise the colour is opaque. If
    // blendParam is 128 and DrawBrightRgb gives 0xFF8000, the result is 0x80FF8000.
    const uint32_t alpha = s.blendMode != kBlendModeNone ? static_cast<uint32_t>(s.blendParam) : 255u;
    return alpha << 24 | DrawBrightRgb(s);
}

void ApplyDrawSettingDefaults()
{
    DrawSettings& s = g_drawSettings;
    // graphRestoreRoutine is carried across the reset, so an installed restore handler survives.
    // Every other field restarts from DrawSettings{} and the values below.
    const auto restore = s.graphRestoreRoutine;
    s = DrawSettings{};
    s.graphRestoreRoutine = restore;

    s.blendGraph = -1;
    for (int32_t i = 0; i < kSamplerStages; ++i) {
        s.addressU[i] = 3;
        s.addressV[i] = 3;
    }
    s.depth2d.compare = 4;
    s.depth3d.compare = 4;
    s.maxAnisotropy = 1;
    s.brightColor = kNoBrightColor;
    s.fogMode = 3;
    s.fogColor = 0xFFFFFFFF;
    s.fogStart = 0.0f;
    s.fogEnd = 1500.0f;
    s.maskDrawing = 1;
    s.maskingActive = 0;
    s.projectionMode = 0;
    s.projectionNear = 10.0f;
    s.projectionFar = 10000.0f;
    s.projectionFov = 1.0471976f;
    s.projectionAspectScale = 1.0f;
    s.projectionParallelSize = 1.0f;
    SetIdentityMatrix4x4(&s.projection);
    SetIdentityMatrix4x4(&s.world);
    SetIdentityMatrix4x4(&s.view);
    SetIdentityMatrix4x4(&s.viewport);
    SetIdentityMatrix4x4(&s.projectionUser);
    SetIdentityMatrix4x4(&s.screenMapping);
    SetIdentityMatrix4x4(&s.screenMappingInverse);
    MakeFloatColor(s.material.diffuse, 0.8f, 0.8f, 0.8f, 1.0f);
    MakeFloatColor(s.material.ambient, 0.0f, 0.0f, 0.0f, 0.0f);
    MakeFloatColor(s.material.specular, 0.8f, 0.8f, 0.8f, 0.0f);
    MakeFloatColor(s.material.emissive, 0.0f, 0.0f, 0.0f, 0.0f);
    s.material.power = 20.0f;
    s.materialInUse = 1;
    s.newGraphAlphaTest = 1;
    s.quadEdgeOffset = 0.2f;

    s.drawTarget = kDrawTargetBackScreen;
    NotifyBackend(kRenderDrawDefaults);
    // The target size must be read before the clip rectangle is stored, because StoreDrawClipRect
    // clamps against drawTargetWidth and drawTargetHeight.
    GetConfiguredScreenSize(&s.drawTargetWidth, &s.drawTargetHeight);
    StoreDrawClipRect(0, 0, s.drawTargetWidth, s.drawTargetHeight);
}

void ResetGraphicsState()
{
    // Masks and lights go with graphics, and what every back end keeps (the device's shaders,
    // the software screen), whichever ran; the device went before, and a lock of its draw
    // target with it.
    UnlockBackBuffer();
    EndMaskScreen();
    RemoveAllMaskHandles();
    RemoveAllLights();
    // Every back end in kRenderBackendOrder is reset, whichever one was in use.
    for (int32_t i = 0; i < kRenderBackendCount; ++i) {
        kRenderBackendOrder[i]->reset();
    }
    UseRenderBackend(FallbackRenderBackend());
    const auto restore = g_drawSettings.graphRestoreRoutine;
    g_drawSettings = DrawSettings{};
    g_drawSettings.graphRestoreRoutine = restore;
    // With started cleared, the graph functions that check started refuse new graphs and
    // transfers.
    g_screenSettings.started = 0;
}

int32_t StoreDrawClipRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    DrawSettings& s = g_drawSettings;
    // Corners are put in order first: (100, 50, 10, 80) becomes left 10, top 50, right 100, bottom
    // 80.
    PixelRect rect{left < right ? left : right, top < bottom ? top : bottom, left < right ? right : left,
                   top < bottom ? bottom : top};
    const PixelRect bound{0, 0, s.drawTargetWidth, s.drawTargetHeight};
    ClampRectInsideRect(&rect, &bound);
    s.clip = rect;
    // The clip is empty when clamping leaves no width or height, for example when the rectangle
    // lies wholly outside the target.
    s.emptyClip = rect.right <= rect.left || rect.bottom <= rect.top ? 1 : 0;
    return 0;
}

uint32_t ApplyBrightToColor(uint32_t value, uint32_t brightRgb)
{
    int rgb[3] = {0, 0, 0};
    UnpackScreenColor(value, &rgb[0], &rgb[1], &rgb[2]);
    const int bright[3] = {static_cast<int>((brightRgb >> 16) & 0xFF), static_cast<int>((brightRgb >> 8) & 0xFF),
                           static_cast<int>(brightRgb & 0xFF)};
    // Each channel is scaled by its bright channel with integer division: 200 with bright 128
    // gives 25600 / 255 = 100.
    for (int i = 0; i < 3; ++i) rgb[i] = rgb[i] * bright[i] / 255;
    // Only the colour channels: the format's other bits are cleared.
    const ColorFormat* format = ScreenColorFormat();
    return PackScreenColor(rgb[0], rgb[1], rgb[2]) & (format->redMask | format->greenMask | format->blueMask);
}

uint32_t TextColorForImage(uint32_t value, uint32_t brightRgb, const MEMIMG* image)
{
    // The screen colour is the result whenever the image is invalid or uses neither of the two
    // screen formats.
    const uint32_t screen = ApplyBrightToColor(value, brightRgb);
    if (TestMemImgValid(image) == 0) return screen;
    const int32_t kind = image->store->kind;
    if (kind != kMemImgRgb565 && kind != kMemImgXrgb32) return screen;
    // A graph drawn into may have another depth than the screen the caller's colours are for.
    int rgb[3] = {0, 0, 0};
    UnpackScreenColor(screen, &rgb[0], &rgb[1], &rgb[2]);
    // The channels are encoded again in the image's own format, so a 16-bit graph receives a
    // 16-bit value even when the screen is 32-bit.
    const ColorFormat* format = GetMemImgColorFormat(kind, 0, 0);
    return EncodePixelColor(format, rgb[0], rgb[1], rgb[2], 255) &
           (format->redMask | format->greenMask | format->blueMask);
}
