// The software screen's images, the software draw target, and the kernels under the current
// draw settings.
#include "quarn/graphics/soft/soft_backend.h"

ScreenImages g_screenImages;
MEMIMG* g_softDrawTarget = nullptr;

MEMIMG* SoftTargetImage()
{
    const int32_t target = g_drawSettings.drawTarget;
    if (target >= 0) {
        GraphDrawInfo info{};
        return DescribeGraph(target, &info) == 0 ? info.ownImage : nullptr;
    }
    return &g_screenImages.primary;
}

SoftBlendState CurrentSoftBlendState()
{
    const DrawSettings& s = g_drawSettings;
    return SoftBlendState{s.blendMode, s.blendParam, s.brightColor, s.clip, g_softDrawTarget};
}

MEMIMG* SelectedBlendMemImg()
{
    // Looked up at each use: a blend graph deleted since it was selected then weighs nothing.
    const int32_t graph = g_drawSettings.blendGraph;
    GraphDrawInfo info{};
    if (graph == -1 || DescribeGraph(graph, &info) != 0) {
        return nullptr;
    }
    return info.sharedImage;
}

void RenderMemImg(MEMIMG* dst, const MEMIMG* src, int x, int y, int transparent, const MEMIMG* mask)
{
    RenderMemImg(CurrentSoftBlendState(), dst, src, x, y, transparent, mask);
}

void RenderMemImgFillRect(MEMIMG* dst, const PixelRect* rect, uint32_t color)
{
    RenderMemImgFillRect(CurrentSoftBlendState(), dst, rect, color);
}

void RenderMemImgScaled(MEMIMG* dst, const MEMIMG* src, const int32_t corners[4], int transparent, const MEMIMG* mask)
{
    RenderMemImgScaled(CurrentSoftBlendState(), dst, src, corners, transparent, mask);
}

void RenderMemImgTriangle(MEMIMG* dst, const MEMIMG* src, const MemImgVertex* vertices, int transparent,
                          const MEMIMG* mask, uint32_t flatColor)
{
    RenderMemImgTriangle(CurrentSoftBlendState(), dst, src, vertices, transparent, mask, flatColor);
}
