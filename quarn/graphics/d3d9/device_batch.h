// The vertex batch and the scenes of the Direct3D 9 device: 2-D drawing collects its vertices
// here and they are drawn in one call when something would change under them; the scene is
// opened by the first draw and closed before what a scene may not hold.
//
// Portable: the device is reached through DeviceCalls (device_calls.h).
#pragma once

#include <cstdint>

#include "quarn/graphics/d3d9/device_calls.h"

// The batch's vertex kinds: 0 untextured, 1 one texture, 2 two textures, 3 the world kind.
constexpr int32_t kBatchKinds = 4;
constexpr int32_t kBatchCapacity[] = {3225, 2340, 1638, 2730};
constexpr uint32_t kBatchFvf[] = {0x44, 0x144, 0x2C4, 0x142};
constexpr int32_t kBatchStride[] = {20, 28, 40, 24};
static_assert(sizeof(kBatchCapacity) / sizeof(kBatchCapacity[0]) == kBatchKinds &&
                  sizeof(kBatchFvf) / sizeof(kBatchFvf[0]) == kBatchKinds &&
                  sizeof(kBatchStride) / sizeof(kBatchStride[0]) == kBatchKinds,
              "one capacity, FVF and stride for each vertex kind");

// Primitives drawn from n vertices of the type (integer division), 0 for an unknown type.
uint32_t PrimitiveCountOf(uint32_t type, int32_t n);

struct VertexBatch {
    int32_t kind;        // 0 to 3
    uint32_t primitive;  // primitive type of the main batch
    int32_t count;
    uint8_t* cursor;
    uint32_t vertexColor;
    int32_t worldCount;
    uint8_t* worldCursor;
};
extern VertexBatch g_vertexBatch;
// The batch's buffers: kind 0 to 3.
uint8_t* BatchBuffer(int32_t kind);
// The batch emptied, its cursors at the start of their buffers.
void ResetVertexBatch();

// ---- Scenes and drawing
void BeginSceneIfClosed();
void EndSceneIfOpen();
int32_t FlushVertexBatch();
// Appends vertices of the current kind (count of them, stride of the kind) as the primitive,
// under the states already sent (a drawing operation sends the changed draw-mode states first,
// SendChangedDrawModeStates in device_blend.h). 0, or -1 without a device.
int32_t AppendBatchVertices(uint32_t primitive, const void* vertices, int32_t count);
// The 16-bit indices of a w x h grid as triangle strips joined by degenerate triangles, in
// draws of at most 1000 held indices: calls emit(indices, count) per draw. 0, or -1 for fewer
// than 2 columns or rows.
int32_t BuildGridStrips(int32_t columns, int32_t rows, void (*emit)(const uint16_t*, int32_t, void*), void* context);
// Draws a grid of columns x rows vertices of kind 1, placed on the draw target: they are moved
// onto the render-target surface in place (see SetRenderTargetSurface) before they are drawn.
int32_t DrawVertexGrid(int32_t columns, int32_t rows, void* vertices);
