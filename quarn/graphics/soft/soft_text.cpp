// Text from a memory glyph cache on the software renderer: drawn straight into the draw target,
// or, blended or anti-aliased, into a work image first and blitted from there. The font layer
// lays the glyphs out and draws them into the image it is handed.
#include "quarn/core/core.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/soft/soft_backend.h"

int32_t SoftDrawMemoryText(const MemoryTextRequest* request)
{
    MEMIMG* target = g_softDrawTarget;
    if (target == nullptr) return 0;

    const int32_t x = request->x;
    const int32_t y = request->y;
    const BlendMode mode = g_drawSettings.blendMode;
    const bool antialiased = request->antialiased != 0;
    const MemImgBase* ts = TestMemImgValid(target) ? target->store : nullptr;
    if (ts == nullptr || ts->paletted || (ts->kind != kMemImgRgb565 && ts->kind != kMemImgXrgb32)) {
        return AppendLog(L"テキストを描画できない描画先が選ばれています\n");
    }
    if (!antialiased && (mode == kBlendModeNone || (mode == kBlendModeAlpha && g_drawSettings.blendParam == 255))) {
        const PixelRect clip = g_drawSettings.clip;
        request->drawGlyphs(request, target, x, y, &clip);
        return 0;
    }

    // Blended or anti-aliased: the text is drawn at the work image's corner, then blitted.
    if (ts->alpha) {
        return AppendLog(L"アルファチャンネル付きの描画先にはテキストを合成できません\n");
    }
    MEMIMG* shared = antialiased ? &g_screenImages.workAlpha : &g_screenImages.work;
    if (!TestMemImgValid(shared)) {
        return AppendLog(L"テキスト描画用の作業イメージがありません\n");
    }
    // The work image holds the part of the text's rectangle the clip can show, from its corner:
    // the rectangle's top-left, or the clip's edge where the rectangle starts before it (a text
    // that starts above or left of the screen still shows what reaches into it).
    const PixelRect keptClip = g_drawSettings.clip;
    const PixelRect& text = request->area;
    PixelRect shown{SaturateToInt32(int64_t{x} + text.left), SaturateToInt32(int64_t{y} + text.top),
                    SaturateToInt32(int64_t{x} + text.right), SaturateToInt32(int64_t{y} + text.bottom)};
    ClampRectInsideRect(&shown, &keptClip);
    if (shown.right <= shown.left || shown.bottom <= shown.top) return 0;
    const int32_t cornerX = shown.left;
    const int32_t cornerY = shown.top;
    PixelRect area{0, 0, shown.right - cornerX, shown.bottom - cornerY};
    const PixelRect screen{0, 0, shared->width, shared->height};
    ClampRectInsideRect(&area, &screen);
    if (area.right <= 0 || area.bottom <= 0) return 0;

    // The blend image weighs the text pixel by pixel from its corner: it must cover the text.
    const MEMIMG* mask = SelectedBlendMemImg();
    if (mask != nullptr && (mask->width < area.right || mask->height < area.bottom)) {
        return AppendLog(L"ブレンド画像がテキストの描画範囲より小さいため描画できません\n");
    }

    // A graph of another depth than the screen is drawn through a work image of its own depth.
    MEMIMG own{};
    MEMIMG* work = shared;
    if (shared->store->kind != ts->kind) {
        if (CreateMemImgWithOptions(&own, area.right, area.bottom, -1, 0, ts->kind, 0, antialiased ? 1 : 0, 0,
                                    nullptr) != 0) {
            return AppendLog(L"テキスト描画用の作業イメージの作成に失敗しました\n");
        }
        work = &own;
    }
    const uint32_t keptBright = g_drawSettings.brightColor;

    g_drawSettings.clip = area;
    if (antialiased) {
        work->store->transparentColor = 0;
    } else {
        const uint32_t bright = DrawBrightRgb(g_drawSettings);
        const uint32_t text1 = TextColorForImage(request->color, bright, work);
        const uint32_t edge1 = TextColorForImage(request->edgeColor, bright, work);
        uint32_t& key = work->store->transparentColor;
        const uint32_t keyMask = work->store->kind == kMemImgRgb565 ? 0xFFFF : 0xFFFFFF;
        key &= keyMask;
        while (key == text1 || key == edge1) key = (key + 1) & keyMask;
    }
    const PixelRect fill = area;
    FillMemImgPixels(work, &fill, work->store->transparentColor);
    request->drawGlyphs(request, work, SaturateToInt32(int64_t{x} - cornerX), SaturateToInt32(int64_t{y} - cornerY),
                        &area);

    // Only the text's own rectangle is blitted, so that a blend image need only cover the text.
    MEMIMG drawn{};
    MakeMemImgView(&drawn, work, 0, 0, area.right, area.bottom);
    PixelRect place{cornerX, cornerY, SaturateToInt32(int64_t{cornerX} + area.right),
                    SaturateToInt32(int64_t{cornerY} + area.bottom)};
    ClampRectInsideRect(&place, &keptClip);
    g_drawSettings.clip = place;
    g_drawSettings.brightColor = (keptBright & 0xFF000000u) | kNoBrightColor;
    RenderMemImg(target, &drawn, cornerX, cornerY, 1, mask);
    ReleaseMemImgRef(&drawn);
    ReleaseMemImgRef(&own);

    g_drawSettings.clip = keptClip;
    g_drawSettings.brightColor = keptBright;
    return 0;
}
