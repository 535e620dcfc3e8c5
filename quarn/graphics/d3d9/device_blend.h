// The blend modes on the Direct3D 9 device: the draw settings turned into fixed-function blend
// factors, alpha tests and texture-stage set-ups, each state sent through the state cache
// (device_state.h), which it stands on, only when it differs from what the device holds.
//
// Portable: the device is reached through DeviceCalls.
#pragma once

#include <cstdint>

#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/graph.h"

// One row per BlendMode, in its order: destination blend, source blend, stage kind (0 plain,
// 1 multiply-blend, 2 complemented colour), blend operation; -1 leaves the state.
struct BlendFactorRow {
    int32_t destBlend, srcBlend, stageKind, blendOp;
};
constexpr int32_t kStageKinds = 3;
extern const BlendFactorRow kBlendFactorTable[];

// A fixed-function stage set-up: its stages in use, the terminating stage after them.
struct StageSetup {
    int32_t count;
    DrawStageEntry stages[8];
};
// The set-up of stage kind k (0 to 2), colour source c (0 texture, 1 times vertex colour, 2 and
// 3 the same with a blend graph), vertex alpha v (0/1) and texture alpha class t (0 opaque,
// 1 alpha, 2 alpha-tested); null outside those ranges.
const StageSetup* StageSetupFor(int32_t k, int32_t c, int32_t v, int32_t t);

// Resolves a graph handle to the texture of its first piece, or null.
void* GraphFirstTexture(int32_t graph);

// ---- Blend-mode mapping
int32_t PrepareDrawStates(const TextureFormatRequest* request, void* texture, uint32_t flags);
int32_t ApplyDrawModeStates(const DrawStateDescriptor* descriptor, int32_t handles, int32_t texturesOnly);
int32_t SetDrawStateDescriptor(const DrawStateDescriptor* descriptor, int32_t texturesOnly);
int32_t ApplyDrawStateDescriptor(const DrawStateDescriptor* descriptor, int32_t texturesOnly, int32_t handles);
// The draw-mode states sent when the blend inputs or the texture changed since they were last
// sent: the one check a draw makes before its vertices go into the batch (a graph draw makes it
// once per texture piece it binds, and appends the piece's vertices straight to the batch).
inline void SendChangedDrawModeStates()
{
    if (g_deviceCache.blendDirty || g_deviceCache.textureDirty) {
        ApplyDrawModeStates(nullptr, 1, 0);
    }
}
// A draw of its own vertices: the changed draw-mode states sent, then the vertices appended to
// the batch (AppendBatchVertices). 0, or -1 without a device.
int32_t AppendDrawVertices(uint32_t primitive, const void* vertices, int32_t count);
