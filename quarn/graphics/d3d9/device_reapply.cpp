// The defaults of a new device's states, its first state send, and the restart of the whole
// device state, in the order the parts stand on each other: the state cache first, then the
// blend-mode mapping, then the camera's view and projection, then the lights, all sent while
// the cache forces every value out.
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/d3d9/device_reapply.h"

#include <cstring>

#include "quarn/graphics/camera.h"
#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_blend.h"
#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_pack.h"
#include "quarn/graphics/draw_settings.h"

// Sends, with no comparison, the states the cache does not compare: sampler addressing and
// coordinate indices of the first four samplers only, shade mode, lighting, no culling and no
// dithering. Address, shade and lighting values come from the cache as it stands, so after
// ResetDeviceStateCache they are its start values. The batch is drawn first so that no batched
// vertex is drawn under the new states.
int32_t SetDefaultDeviceStates()
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    FlushVertexBatch();
    DeviceStateCache& c = g_deviceCache;
    // Stages 0 and 3 read coordinate set 0, and stages 1 and 2 read set 1. Each value is also
    // written into the stage's cache entry so that later comparisons see what the device holds.
    static const int32_t coordIndex[4] = {0, 1, 1, 0};
    for (uint32_t i = 0; i < 4; ++i) {
        g_deviceCalls->setSamplerState(i, kSampAddressU, static_cast<uint32_t>(c.addressU[i]));
        g_deviceCalls->setSamplerState(i, kSampAddressV, static_cast<uint32_t>(c.addressV[i]));
        g_deviceCalls->setTextureStageState(i, kTssTexCoordIndex, static_cast<uint32_t>(coordIndex[i]));
        c.stages[i].texCoordIndex = coordIndex[i];
    }
    g_deviceCalls->setRenderState(kRsShadeMode, static_cast<uint32_t>(c.shadeMode));
    g_deviceCalls->setRenderState(kRsLighting, static_cast<uint32_t>(c.lighting));
    g_deviceCalls->setRenderState(kRsCullMode, kCullNone);
    g_deviceCalls->setRenderState(kRsDitherEnable, 0);
    SetLibraryShaderConstantZero();
    g_deviceCalls->unbindShaders();
    // A cached vertex format of 0 records that no format is known to be set, matching the unbound
    // shaders.
    c.fvf = 0;
    return 0;
}

// Rebuilds the cache for a new device of the given screen size and back buffer. Only the filter
// mode and the per-sampler filters outlast the reset, and they are saved first because the
// value-initialising assignment below wipes them. The table's render states are sent here; depth,
// cull and blend values are only recorded and are sent by the forced sends that follow in
// InitDeviceSettings.
int32_t ResetDeviceStateCache(int32_t screenWidth, int32_t screenHeight, void* backBuffer)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    // Pre-filled vertices: z 0, rhw 1, and in kind 2 the specular colour white.
    for (int32_t kind = 0; kind < 3; ++kind) {
        // Every slot of each of the three batch kinds, up to its capacity and at its own stride,
        // gets z at byte 8 and rhw at byte 12. Kind 2 also gets the white value at byte 20.
        for (int32_t i = 0; i < kBatchCapacity[kind]; ++i) {
            uint8_t* v = BatchBuffer(kind) + static_cast<size_t>(i) * static_cast<size_t>(kBatchStride[kind]);
            const float z = 0.0f;
            const float rhw = 1.0f;
            std::memcpy(v + 8, &z, 4);
            std::memcpy(v + 12, &rhw, 4);
            if (kind == 2) {
                const uint32_t white = 0xFFFFFFFF;
                std::memcpy(v + 20, &white, 4);
            }
        }
    }
    DeviceStateCache& c = g_deviceCache;
    // The filters follow the mode cached before this start; an unknown one keeps the
    // per-sampler values as they were.
    const int32_t cachedMode = c.filterMode;
    // The mag, min and mip filters of all eight samplers are copied before the cache is cleared.
    uint32_t keptFilters[8][3];
    for (int32_t i = 0; i < 8; ++i) {
        keptFilters[i][0] = c.magFilter[i];
        keptFilters[i][1] = c.minFilter[i];
        keptFilters[i][2] = c.mipFilter[i];
    }
    c = DeviceStateCache{};
    const DrawSettings& s = g_drawSettings;
    uint32_t filters[3];
    // SamplerFilterRow here only tells a known mode (0 to 2) from an unknown one, because its row
    // is overwritten. Mode 0 gives 1 for all three filters, mode 1 gives 2 and mode 2 gives 3.
    const bool known = SamplerFilterRow(cachedMode, filters);
    if (known) {
        // At start-up every filter of a mode is the same kind: point, linear or anisotropic.
        filters[0] = filters[1] = filters[2] = static_cast<uint32_t>(cachedMode + 1);
    }
    for (int32_t i = 0; i < 8; ++i) {
        // An address mode of 0 in the draw settings counts as unset and becomes 3. The value is
        // cached and sent for all eight samplers, whereas SetDefaultDeviceStates covers only four.
        c.addressU[i] = s.addressU[i] == 0 ? 3 : s.addressU[i];
        c.addressV[i] = s.addressV[i] == 0 ? 3 : s.addressV[i];
        g_deviceCalls->setSamplerState(static_cast<uint32_t>(i), kSampAddressU, static_cast<uint32_t>(c.addressU[i]));
        g_deviceCalls->setSamplerState(static_cast<uint32_t>(i), kSampAddressV, static_cast<uint32_t>(c.addressV[i]));
        if (known) {
            // With compare false every filter is sent and cached, whatever the cache held before.
            SendSamplerFilters(i, filters, false);
        } else {
            SendSamplerFilters(i, keptFilters[i], false);
        }
        // Cached as 1 but not sent here; SetMaxAnisotropy compares against this value.
        c.samplerAnisotropy[i] = 1;
    }
    // The fog end render state takes a float's bits as its integer value, so 1.0f goes through
    // FloatStateBits. Fog start 0 has the same bits in both readings.
    const uint32_t one = FloatStateBits(1.0f);
    const uint32_t states[][2] = {
        {kRsCullMode, kCullNone}, {kRsLighting, 1},       {kRsShadeMode, kShadeFlat},
        {kRsDitherEnable, 0},     {kRsSpecularEnable, 1}, {kRsAmbientMaterialSource, kMcsMaterial},
        {kRsNormalizeNormals, 1}, {kRsFogEnable, 0},      {kRsFogVertexMode, kFogNone},
        {kRsFogColor, 0},         {kRsFogStart, 0},       {kRsFogEnd, one}};
    // These are sent straight to the device rather than through the cached setters, because the
    // cache has just been cleared. Several of the same states are recorded in the cache below.
    for (const auto& state : states) {
        g_deviceCalls->setRenderState(state[0], state[1]);
    }
    for (int32_t i = 0; i < 8; ++i) {
        c.stages[i] = DrawStageEntry{nullptr,     0,          kTaTexture, kTaDiffuse,
                                     kTopDisable, kTaTexture, kTaDiffuse, kTopDisable};
    }
    c.stagesInUse = 0;
    c.viewport = DeviceViewport{0,    0,   static_cast<uint32_t>(screenWidth), static_cast<uint32_t>(screenHeight),
                                0.0f, 1.0f};
    c.scissor = PixelRect{0, 0, screenWidth, screenHeight};
    g_vertexBatch.vertexColor = 0xFFFFFFFF;
    // blendBorderPos and the blend, alpha, flag and fixed-shader fields below are set to -1 rather
    // than to device values. blendDirty 1 marks the blend set-up for a rebuild.
    c.blendBorderPos = -1;
    c.fogStart = 0.0f;
    c.fogEnd = 1.0f;
    c.zEnable = 1;
    c.zWriteEnable = 0;
    c.zFunc = kCmpLessEqual;
    c.cullMode = 0;
    c.shadeMode = 1;
    c.lighting = 1;
    c.specularEnable = 1;
    c.diffuseSource = 255;
    c.specularSource = 255;
    // filterMode 3 lies outside the modes 0 to 2 that SamplerFilterRow knows. The next
    // ResetDeviceStateCache therefore keeps the per-sampler filters, unless SetSamplerFilterMode
    // has stored a known mode in the meantime.
    c.filterMode = 3;
    c.maxAnisotropy = 1;
    c.renderTarget = backBuffer;
    c.blendDirty = 1;
    c.srcBlend = c.destBlend = c.blendOp = -1;
    c.alphaRef = c.alphaFunc = -1;
    c.alphaTestEnable = c.alphaBlendEnable = -1;
    c.lastFlags = -1;
    c.fixedVertexShader = c.fixedPixelShader = -1;
    // The batch starts on kind 1 and is emptied. InitDeviceSettings appends its opening point only
    // if the draw-mode preparation has moved the batch to kind 0.
    g_vertexBatch.kind = 1;
    ResetVertexBatch();
    return 0;
}

// With every pointer null, SetDrawTexture of any non-null texture differs from the cache and is
// bound again. SetBlendTexture with a null texture is skipped unless forced.
void ForgetCachedTextures()
{
    DeviceStateCache& c = g_deviceCache;
    c.texture = nullptr;
    c.blendTexture = nullptr;
    for (DrawStageEntry& stage : c.stages) {
        stage.texture = nullptr;
    }
}

// force 1 makes every Sends comparison pass, so each setter below sends its cached value again.
// SetSamplerFilterMode and SetMaxAnisotropy compare without Sends and still skip equal values.
int32_t ResendCachedStates()
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    DeviceStateCache& c = g_deviceCache;
    DrawSettings& s = g_drawSettings;
    g_deviceCalls->setRenderState(kRsDitherEnable, 0);
    c.force = 1;
    ForgetCachedTextures();
    ResetVertexBatch();
    // Re-storing the key sends nothing itself; it only flushes and marks the blend set-up dirty.
    SetBlendStateKey(c.blendMode, c.textureAlpha, c.textureAlphaTest);
    SetCullMode(c.cullMode);
    SetSamplerFilterMode(c.filterMode);
    SetShadeMode(c.shadeMode);
    SetMaxAnisotropy(c.maxAnisotropy);
    for (int32_t i = 0; i < 8; ++i) {
        SetSamplerAddressU(i, c.addressU[i]);
        SetSamplerAddressV(i, c.addressV[i]);
    }
    for (int32_t i = 0; i < 8; ++i) {
        // A copy is passed because SetTextureTransform writes the same cache slot it would
        // otherwise read from.
        const Matrix4x4 matrix = c.textureTransform[i];
        SetTextureTransform(i, c.textureTransformEnable[i], &matrix);
    }
    SetDeviceFogEnable(c.fogEnable);
    SetDeviceFogMode(c.fogMode);
    SetDeviceFogColor(c.fogColor);
    SetDeviceFogStartEnd(c.fogStart, c.fogEnd);
    SetDeviceFogDensity(c.fogDensity);
    SetZEnable(c.zEnable);
    SetZWriteEnable(c.zWriteEnable);
    SetZFunc(c.zFunc);
    SetDepthBias(c.depthBias);
    const Matrix4x4 world = s.world;
    // SetDeviceWorldTransform neither compares nor flushes, so the batch is drawn here first. The
    // world matrix comes from the draw settings, not the cache.
    FlushVertexBatch();
    SetDeviceWorldTransform(&world);
    SetSpecularEnable(c.specularEnable);
    // 255 marks a source that was never set. A cached kMcsMaterial turns back into flag 0 for the
    // setter, and any other source into flag 1.
    if (c.diffuseSource != 255) {
        SetDiffuseFromVertexColor(c.diffuseSource != static_cast<int32_t>(kMcsMaterial));
    }
    if (c.specularSource != 255) {
        SetSpecularFromVertexColor(c.specularSource != static_cast<int32_t>(kMcsMaterial));
    }
    SetLightingState(c.lighting);
    // The clip, moved by the target's origin, becomes the viewport only when its origin and size
    // are non-negative. For example, clip {10, 20, 110, 70} at origin 0 gives a viewport at 10, 20
    // of 100 x 50. Otherwise the cached viewport is sent as it was.
    const PixelRect clip = TargetRectInSurface(s.clip);
    if (clip.left >= 0 && clip.top >= 0 && clip.right >= clip.left && clip.bottom >= clip.top) {
        c.viewport = DeviceViewport{static_cast<uint32_t>(clip.left),
                                    static_cast<uint32_t>(clip.top),
                                    static_cast<uint32_t>(clip.right - clip.left),
                                    static_cast<uint32_t>(clip.bottom - clip.top),
                                    0.0f,
                                    1.0f};
        c.scissor = clip;
    }
    const DeviceViewport viewport = c.viewport;
    SetViewportCached(&viewport);
    SetScissorRectCached(&clip);
    // Leaves stage i on coordinate set i for all eight stages, replacing the 0, 1, 1, 0 pattern
    // that SetDefaultDeviceStates sets.
    ResetTextureCoordIndices();
    return 0;
}

// Ends the forcing that ResendCachedStates leaves on.
void EndDeviceStateResend() { g_deviceCache.force = 0; }

// The order matters: the viewport and scissor sends inside ReapplyCoreStates end any open scene,
// so the scene is opened only after them.
int32_t InitDeviceSettings(int32_t screenWidth, int32_t screenHeight, void* backBuffer)
{
    if (ResetDeviceStateCache(screenWidth, screenHeight, backBuffer) != 0) {
        return -1;
    }
    ReapplyCoreStates();
    BeginSceneIfClosed();
    // The draw-mode states of an untextured draw, which its preparation sends.
    PrepareDrawStates(nullptr, nullptr, 0);
    // One point opens the batch at the start of the untextured kind.
    uint8_t point[20] = {};
    // This is a 20-byte untextured vertex with x, y and z at 0, rhw 1.0 at byte 12 and the batch's
    // vertex colour at byte 16.
    const float rhw = 1.0f;
    std::memcpy(point + 12, &rhw, 4);
    std::memcpy(point + 16, &g_vertexBatch.vertexColor, 4);
    if (g_vertexBatch.kind == 0) {
        AppendBatchVertices(kPtPointList, point, 1);
    }
    return 0;
}

// Sets force for its own sends and ends with forcing off, whatever it was on entry.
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

// ResendCachedStates leaves forcing on for the draw-mode send, and ReapplyCoreStates then turns it
// off.
int32_t BeginDeviceStateResend()
{
    if (ResendCachedStates() != 0) {
        return -1;
    }
    ApplyDrawModeStates(nullptr, 1, 0);
    ReapplyCoreStates();
    return 0;
}

// After the cached states, the combined matrix is rebuilt, the view and projection are sent and
// then the lights. If the first step fails, -1 returns before any of them.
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

// Touches no device: the shader table and the pack go first, then the shader state is
// value-initialised.
void ResetDeviceBackendState()
{
    ResetShaderTable();
    UnloadShaderPack();
    g_shaderState = ShaderState{};
}
