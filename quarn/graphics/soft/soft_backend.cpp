// The software renderer as a render back end: the software screen, reading it, and the table
// that hands the drawing front end to the software kernels.
#include "quarn/graphics/soft/soft_backend.h"

#include "quarn/core/core.h"
#include "quarn/graphics/soft/soft_graph.h"

namespace {

// What the software renderer does not need to be told of or asked to do: its kernels take the
// draw state as it stands, and draw at once.
int32_t Nothing() { return 0; }
void NoFlush() {}
int32_t NoSubtractEmulation() { return 0; }
void NoInversion(const PixelRect*) {}

// Of the draw-state changes only the defaults concern it: they move its draw target back to the
// screen (when there is one).
int32_t ApplySoftDrawState(int32_t change)
{
    if (change == kRenderDrawDefaults) {
        g_softDrawTarget = TestMemImgValid(&g_screenImages.primary) ? &g_screenImages.primary : nullptr;
    }
    return 0;
}

// A graph without a view of its own (its image another renderer's) cannot be drawn into.
int32_t SelectSoftTarget(int32_t, const GraphDrawInfo* info)
{
    if (info != nullptr && (info->ownImage == nullptr || info->ownImage->store == nullptr)) {
        return -1;
    }
    g_softDrawTarget = info != nullptr ? info->ownImage : &g_screenImages.primary;
    return 0;
}

int32_t NoMaskUpload(const PixelRect*) { return 0; }

void ReleaseSoftwareScreenAndMask()
{
    SoftReleaseMask();
    ReleaseSoftwareScreen();
}

// Its graphs with alpha hold 32-bit colour with an 8-bit alpha: a cache in that format is
// copied in without conversion, whatever the glyphs' kind.
const ColorFormat* SoftGlyphCacheFormat(int32_t) { return GetMemImgColorFormat(kMemImgXrgb32, 1, 0); }

}  // namespace

int32_t SoftLockTarget(const PixelRect* area, BaseImage* out)
{
    // The target itself, not the mask's work image drawing may be going to.
    const MEMIMG* image = SoftTargetImage();
    if (image == nullptr || image->store == nullptr) {
        return -1;
    }
    out->format = *image->store->format;
    out->width = area->right - area->left;
    out->height = area->bottom - area->top;
    out->pitch = image->store->pitch;
    out->pixels = const_cast<uint8_t*>(image->pixels) + ptrdiff_t{area->left} * image->store->format->bytesPerPixel +
                  ptrdiff_t{area->top} * image->store->pitch;
    out->mipmapCount = 0;
    return 0;
}

void SoftUnlockTarget() {}

int32_t SoftCopyTargetArea(GraphRecord* graph, const PixelRect* area)
{
    // The views come from the back ends that made the images.
    GraphDrawInfo own{};
    DescribeGraph(graph->handle, &own);
    const MEMIMG* source = SoftTargetImage();
    if (own.ownImage == nullptr || source == nullptr || !AreaInsideTarget(*area, source->width, source->height)) {
        return -1;
    }
    return ConvertCopyMemImg(own.ownImage, source, area, 0, 0) == 0 ? 0 : -1;
}

const RenderBackend kSoftwareRenderBackend = {
    .name = "software",
    .records = &kSoftRecords,
    .glyphCache = kGlyphCacheMemory,
    .glyphCacheFormat = SoftGlyphCacheFormat,
    // No device: nothing to lose or restart, and the camera and the lights are not told.
    .device = nullptr,
    // Start and stop
    .start = StartSoftwareScreen,
    .makeScreen = CreateSoftwareScreen,
    .stop = Nothing,
    .releaseScreen = ReleaseSoftwareScreenAndMask,
    .reset = ReleaseSoftwareScreen,
    // Draw state and target
    .applyDrawState = ApplySoftDrawState,
    .selectBlendGraph = SoftSelectBlendGraph,
    .selectTarget = SelectSoftTarget,
    // Drawing
    .wipe = SoftWipeDrawTarget,
    .applyClip = Nothing,
    .paint = SoftPaintGraph,
    .drawQuad = SoftDrawQuad,
    .drawStretchedQuad = SoftDrawStretchedQuad,
    .drawFourCornersQuad = SoftDrawFourCornersQuad,
    .subtractNeedsEmulation = NoSubtractEmulation,
    .invertAreaBeforeSubtract = NoInversion,
    .invertAreaAfterSubtract = NoInversion,
    .flush = NoFlush,
    .drawMemoryText = SoftDrawMemoryText,
    // Reading the draw target
    .lockTarget = SoftLockTarget,
    .unlockTarget = SoftUnlockTarget,
    .copyTargetArea = SoftCopyTargetArea,
    // Present
    .present = PresentSoftwareScreen,
    .keepPicture = Nothing,
    // Images
    .makeImage = SoftMakeGraphImage,
    .uploadImage = SoftUploadGraphImage,
    .releaseImage = SoftReleaseGraphImage,
    .describeImage = SoftDescribeGraphImage,
    .viewImage = SoftViewGraphImage,
    .releaseView = SoftReleaseGraphView,
    // The mask screen: the software kernels read the mask bytes where they are
    .buildMask = SoftBuildMask,
    .releaseMask = SoftReleaseMask,
    .uploadMask = NoMaskUpload,
    .targetMaskWork = SoftTargetMaskWork,
    .prepareMask = SoftPrepareMask,
    .commitMask = SoftCommitMask,
};

void ReleaseSoftwareScreen()
{
    ReleaseMemImgRef(&g_screenImages.primary);
    ReleaseMemImgRef(&g_screenImages.work);
    ReleaseMemImgRef(&g_screenImages.workAlpha);
    g_softDrawTarget = nullptr;
}

int32_t CreateSoftwareScreen()
{
    int32_t width = 0;
    int32_t height = 0;
    GetConfiguredScreenSize(&width, &height);
    const int kind = GetConfiguredColorBits() == 16 ? kMemImgRgb565 : kMemImgXrgb32;
    ReleaseSoftwareScreen();
    if (CreatePlainMemImg(&g_screenImages.primary, width, height, kind) != 0) {
        // Refused, not fatal: a running mode change then falls back to a mode that works,
        // and a failing start-up still returns to the application, which saves its state.
        return AppendLog(L"プライマリサーフェス用の MEMIMG の作成に失敗しました\n");
    }
    // Blended and anti-aliased text is drawn through these: without them no text could be.
    g_screenImages.workAlpha = MEMIMG{};
    if (CreatePlainMemImg(&g_screenImages.work, width, height, kind) != 0 ||
        CreateMemImgWithOptions(&g_screenImages.workAlpha, width, height, -1, 0, kind, 0, 1, 0, nullptr) != 0) {
        ReleaseSoftwareScreen();
        return AppendLog(L"テキスト描画用の作業 MEMIMG の作成に失敗しました\n");
    }
    const uint32_t background = kWindowBackgroundColor;
    FillMemImgPixels(&g_screenImages.primary, nullptr,
                     EncodePixelColor(g_screenImages.primary.store->format, background >> 16 & 0xFF,
                                      background >> 8 & 0xFF, background & 0xFF, 255));
    g_softDrawTarget = &g_screenImages.primary;
    return 0;
}
