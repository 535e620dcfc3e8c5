// The software renderer's operations: what its RenderBackend table (soft_backend.cpp) is filled
// with, beside the code they belong with, and the software screen's start and present.
//
// Portable: the screen's start and present are the platform's (soft_screen_win.cpp,
// soft_screen_native.cpp).
#pragma once

#include <cstdint>

#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/render_backend.h"

// The software renderer's table (soft_backend.cpp).
extern const RenderBackend kSoftwareRenderBackend;

// ---- The software screen and the draw target (soft_draw.cpp)
// The primary image (back screen and source of every software present) and two work images of
// the same size for text drawing (the second with an alpha channel).
struct ScreenImages {
    MEMIMG primary;
    MEMIMG work;
    MEMIMG workAlpha;
};
extern ScreenImages g_screenImages;
// The image drawing goes to (the screen's, a graph's view or the mask's work image), or null;
// the kernels keep to the clip only when drawing into it.
extern MEMIMG* g_softDrawTarget;
// The image of the draw target itself, whatever drawing goes into (the mask's work image while
// masking is active): the graph's view or the screen's primary image; null for a graph that is
// gone or not the software renderer's. What reads, wipes or writes back the target takes it.
MEMIMG* SoftTargetImage();

// ---- The kernels under the draw settings (soft_draw.cpp)
// What the software kernels draw under, taken from the draw settings.
SoftBlendState CurrentSoftBlendState();
// The kernels' entry points: each reads the draw settings once, at entry, and runs its kernel
// under them (see softrender.h).
void RenderMemImg(MEMIMG* dst, const MEMIMG* src, int x, int y, int transparent, const MEMIMG* mask);
void RenderMemImgFillRect(MEMIMG* dst, const PixelRect* rect, uint32_t color);
void RenderMemImgScaled(MEMIMG* dst, const MEMIMG* src, const int32_t corners[4], int transparent, const MEMIMG* mask);
void RenderMemImgTriangle(MEMIMG* dst, const MEMIMG* src, const MemImgVertex* vertices, int transparent,
                          const MEMIMG* mask, uint32_t flatColor);
// The image software draws pass to the kernels as blend image: the selected blend graph's
// shared image, or null when none is selected or it no longer exists.
MEMIMG* SelectedBlendMemImg();

// ---- Images (soft_graph.cpp)
int32_t SoftMakeGraphImage(GraphImage* image, int32_t levels, int32_t alpha, int32_t paletted, int32_t compression);
int32_t SoftUploadGraphImage(GraphRecord* graph, const BaseImage* image, const BaseImage* alpha, int32_t left,
                             int32_t top, int32_t width, int32_t height, int32_t destX, int32_t destY);
void SoftReleaseGraphImage(GraphImage* image);
void SoftDescribeGraphImage(GraphRecord* graph, GraphDrawInfo* info);
int32_t SoftViewGraphImage(GraphRecord* graph);
void SoftReleaseGraphView(GraphRecord* graph);

// ---- Drawing (soft_quads.cpp)
int32_t SoftWipeDrawTarget(const PixelRect* area);
int32_t SoftPaintGraph(GraphRecord* graph, int32_t red, int32_t green, int32_t blue, int32_t alpha);
int32_t SoftDrawQuad(const GraphRecord* graph, int32_t x, int32_t y, float fx, float fy, int32_t transparent,
                     int32_t wholePixel);
int32_t SoftDrawStretchedQuad(const GraphRecord* graph, const int32_t corners[4], const float floatCorners[4],
                              int32_t transparent, int32_t wholePixel);
int32_t SoftDrawFourCornersQuad(const GraphRecord* graph, const float f[8], int32_t transparent);
int32_t SoftSelectBlendGraph(int32_t graph, int32_t borderPos, int32_t borderRange);
// The kernels' draws of a graph into the draw target.
int32_t SoftDrawGraph(const GraphRecord* graph, int32_t x, int32_t y, int32_t transparent);
int32_t SoftDrawGraphStretched(const GraphRecord* graph, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               int32_t transparent);
int32_t SoftDrawGraphFourCorners(const GraphRecord* graph, float x1, float y1, float x2, float y2, float x3, float y3,
                                 float x4, float y4, int32_t transparent);
int32_t SoftDrawGraphTriangles(const GraphRecord* graph, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                               int32_t y3, int32_t x4, int32_t y4, int32_t transparent);

// ---- Reading the draw target and copying it into a graph (soft_backend.cpp)
int32_t SoftLockTarget(const PixelRect* area, BaseImage* out);
void SoftUnlockTarget();
int32_t SoftCopyTargetArea(GraphRecord* graph, const PixelRect* area);

// ---- Text from a memory glyph cache (soft_text.cpp)
int32_t SoftDrawMemoryText(const MemoryTextRequest* request);

// ---- The mask screen (soft_mask.cpp)
int32_t SoftBuildMask();
void SoftReleaseMask();
int32_t SoftTargetMaskWork();
void SoftPrepareMask(const PixelRect* area);
int32_t SoftCommitMask(const PixelRect* area);

// ---- The software screen (soft_backend.cpp)
// The primary image and the two work images at the configured size and colour bits, the
// primary cleared to the window's background and made the draw target. 0, or -1 when the
// primary image cannot be made (a screen too large for memory).
int32_t CreateSoftwareScreen();
void ReleaseSoftwareScreen();
// Platform parts (Windows: the display mode and GDI; the native build has no screen and does
// nothing). Full screen: switches the display mode; then measures the refresh period. 0, or -1.
int32_t StartSoftwareScreen();
// Shows the primary image in the window. 0, or -1.
int32_t PresentSoftwareScreen(const PresentRequest* request);
