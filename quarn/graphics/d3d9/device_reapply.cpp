// The first state send of a new device, and the restart of the whole device state, in the
// order the parts stand on each other: the state cache first, then the blend-mode mapping,
// then the camera's view and projection, then the lights, all sent while the cache forces
// every value out.
#include "quarn/graphics/d3d9/device_reapply.h"

#include <cstring>

#include "quarn/graphics/camera.h"
#include "quarn/graphics/d3d9/device_blend.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_pack.h"
#include "quarn/graphics/draw_settings.h"

int32_t InitDeviceSettings(int32_t screenWidth, int32_t screenHeight, void* backBuffer)
{
    if (ResetDeviceStateCache(screenWidth, screenHeight, backBuffer) != 0) {
        return -1;
    }
    ReapplyCoreStates();
    BeginSceneIfClosed();
    PrepareDrawStates(nullptr, nullptr, 0);
    if (g_deviceCache.blendDirty || g_deviceCache.textureDirty) {
        ApplyDrawModeStates(nullptr, 1, 0);
    }
    // One point opens the batch at the start of the untextured kind.
    uint8_t point[20] = {};
    const float rhw = 1.0f;
    std::memcpy(point + 12, &rhw, 4);
    std::memcpy(point + 16, &g_vertexBatch.vertexColor, 4);
    if (g_vertexBatch.kind == 0) {
        AppendBatchVertices(kPtPointList, point, 1);
    }
    return 0;
}

void ReapplyCoreStates()
{
    if (CurrentDeviceCalls() == nullptr) {
        return;
    }
    DeviceStateCache& c = g_deviceCache;
    c.force = 1;
    const DeviceViewport viewport = c.viewport;
    SetViewportCached(&viewport);
    const PixelRect scissor = c.scissor;
    SetScissorRectCached(&scissor);
    SetDefaultDeviceStates();
    SetSamplerFilterMode(c.filterMode);
    ApplyDrawModeStates(nullptr, 1, 0);
    SetZEnable(c.zEnable);
    SetZWriteEnable(c.zWriteEnable);
    SetZFunc(c.zFunc);
    SetDepthBias(c.depthBias);
    SetCullMode(c.cullMode);
    SetShadeMode(c.shadeMode);
    c.force = 0;
}

int32_t BeginDeviceStateResend()
{
    if (ResendCachedStates() != 0) {
        return -1;
    }
    ApplyDrawModeStates(nullptr, 1, 0);
    ReapplyCoreStates();
    return 0;
}

int32_t ReapplyAllDeviceStates()
{
    if (BeginDeviceStateResend() != 0) {
        return -1;
    }
    const DrawSettings& s = g_drawSettings;
    RebuildCombinedMatrix();
    SetViewTransform(&s.view);
    Matrix4x4 projection;
    ComputeDeviceProjection(&projection);
    SetProjectionTransform(&projection);
    ReapplyDeviceLights();
    EndDeviceStateResend();
    return 0;
}

void ResetDeviceBackendState()
{
    ResetShaderTable();
    UnloadShaderPack();
    g_shaderState = ShaderState{};
}
