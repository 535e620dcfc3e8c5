// The state cache's setters: every device state the library sets passes through here. A value
// equal to the one last sent is not sent again, and any change first draws what is batched,
// so that batched vertices are drawn under the states in force when they were added.
#include "quarn/graphics/d3d9/device_state.h"

#include <cstring>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/shader_state.h"

namespace {

// True when the value must go to the device, either because it differs from the cache or because
// force is set for a full re-send.
bool Sends(bool same) { return !same || g_deviceCache.force; }

// The vertex-shader register of the fog vector.
constexpr int32_t kFogVectorRegister = 10;

// With compare false the value is sent and cached even when it is equal. There is no flush and no
// device check here; the caller does both.
void SendSamplerAnisotropy(int32_t sampler, int32_t value, bool compare)
{
    DeviceStateCache& c = g_deviceCache;
    if (compare && c.samplerAnisotropy[sampler] == value) {
        return;
    }
    g_deviceCalls->setSamplerState(static_cast<uint32_t>(sampler), kSampMaxAnisotropy, static_cast<uint32_t>(value));
    c.samplerAnisotropy[sampler] = value;
}

// One cached render state: sent when it differs or states are forced. The device's result.
int32_t CachedRenderState(int32_t* cached, uint32_t state, int32_t value)
{
    if (!Sends(*cached == value)) {
        return 0;
    }
    FlushVertexBatch();
    *cached = value;
    // A non-zero device result becomes -1, and the cache holds the new value either way. Several
    // setters drop this result and return 0.
    return g_deviceCalls->setRenderState(state, static_cast<uint32_t>(value)) == 0 ? 0 : -1;
}

// The shaders' fog vector c10: end / (end - start), -1 / (end - start), density, e. Equal
// start and end give infinities, as the device's own linear fog divides by zero there too.
void SendFogVector()
{
    const DeviceStateCache& c = g_deviceCache;
    // For example, start 10 and end 110 give span 100 and the vector {1.1, -0.01, density, e}, so
    // 1.1 - 0.01 * d is 1 at d = 10 and 0 at d = 110.
    const float span = c.fogEnd - c.fogStart;
    const float vector[4] = {c.fogEnd / span, -1.0f / span, c.fogDensity, 2.7182817f};
    SetLibraryVertexShaderConstants(kFogVectorRegister, vector, 1);
}

// Sampler -1 means all eight samplers, and any other value outside 0 to 7 returns -1. Without a
// device the result is 0, not -1.
int32_t SetSamplerAddress(int32_t sampler, int32_t mode, int32_t* cache, uint32_t type)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (sampler > 7 || sampler < -1) {
        return -1;
    }
    int32_t result = 0;
    if (sampler == -1) {
        // All eight samplers are sent together if any one differs or forcing is on.
        bool same = true;
        for (int32_t i = 0; i < 8; ++i) {
            same = same && cache[i] == mode;
        }
        if (!Sends(same)) {
            return 0;
        }
        FlushVertexBatch();
        // Sent from sampler 7 down to 0, so result keeps only the last call's outcome, that of
        // sampler 0.
        for (int32_t i = 7; i >= 0; --i) {
            result = g_deviceCalls->setSamplerState(static_cast<uint32_t>(i), type, static_cast<uint32_t>(mode)) == 0
                         ? 0
                         : -1;
            cache[i] = mode;
        }
        return result;
    }
    if (!Sends(cache[sampler] == mode)) {
        return 0;
    }
    FlushVertexBatch();
    cache[sampler] = mode;
    return g_deviceCalls->setSamplerState(static_cast<uint32_t>(sampler), type, static_cast<uint32_t>(mode)) == 0 ? 0
                                                                                                                  : -1;
}

}  // namespace

// The rows give mag, min and mip filters for mode 0 (point), 1 (linear) and 2 (anisotropic); mode
// 2 is anisotropic for minification only. Any other mode returns false and leaves out untouched.
bool SamplerFilterRow(int32_t mode, uint32_t out[3])
{
    static const uint32_t rows[3][3] = {{kFilterPoint, kFilterPoint, kFilterNone},
                                        {kFilterLinear, kFilterLinear, kFilterNone},
                                        {kFilterLinear, kFilterAnisotropic, kFilterLinear}};
    if (mode < 0 || mode > 2) {
        return false;
    }
    std::memcpy(out, rows[mode], sizeof(rows[mode]));
    return true;
}

void SendSamplerFilters(int32_t sampler, const uint32_t filters[3], bool compare)
{
    DeviceStateCache& c = g_deviceCache;
    // cached and types line up by index as mag, min, mip. There is no flush here, so the caller
    // draws the batch first.
    uint32_t* cached[3] = {&c.magFilter[sampler], &c.minFilter[sampler], &c.mipFilter[sampler]};
    const uint32_t types[3] = {kSampMagFilter, kSampMinFilter, kSampMipFilter};
    for (int32_t i = 0; i < 3; ++i) {
        if (compare && *cached[i] == filters[i]) {
            continue;
        }
        g_deviceCalls->setSamplerState(static_cast<uint32_t>(sampler), types[i], filters[i]);
        *cached[i] = filters[i];
    }
}

// ---- Cached setters

int32_t SetSamplerFilterMode(int32_t mode)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    uint32_t filters[3];
    // An unknown mode returns -1 before filterMode changes.
    if (!SamplerFilterRow(mode, filters)) {
        return -1;
    }
    // Only samplers below stagesInUse, and at most 8, are updated; with stagesInUse 0 nothing is
    // sent but the mode is still recorded. The comparison reads the cache directly, so forcing
    // does not resend equal filters.
    for (int32_t i = 0; i < g_deviceCache.stagesInUse && i < 8; ++i) {
        if (g_deviceCache.magFilter[i] != filters[0] || g_deviceCache.minFilter[i] != filters[1] ||
            g_deviceCache.mipFilter[i] != filters[2]) {
            FlushVertexBatch();
            SendSamplerFilters(i, filters, true);
        }
    }
    g_deviceCache.filterMode = mode;
    return 0;
}

int32_t SetMaxAnisotropy(int32_t value)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    // A value below 1 is raised to 1, so 0 or a negative value stores and sends 1.
    if (value < 1) {
        value = 1;
    }
    // As with the filters, only samplers in use are sent, and equal values are skipped even while
    // forcing.
    for (int32_t i = 0; i < g_deviceCache.stagesInUse && i < 8; ++i) {
        if (g_deviceCache.samplerAnisotropy[i] != value) {
            FlushVertexBatch();
            SendSamplerAnisotropy(i, value, true);
        }
    }
    g_deviceCache.maxAnisotropy = value;
    return 0;
}

int32_t SetSamplerAddressU(int32_t sampler, int32_t mode)
{
    return SetSamplerAddress(sampler, mode, g_deviceCache.addressU, kSampAddressU);
}

int32_t SetSamplerAddressV(int32_t sampler, int32_t mode)
{
    return SetSamplerAddress(sampler, mode, g_deviceCache.addressV, kSampAddressV);
}

int32_t SetZEnable(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    if (Sends(g_deviceCache.zEnable == flag)) {
        FlushVertexBatch();
        g_deviceCache.zEnable = flag;
        // Only flag 1 turns depth testing on. Any other flag sends 0 but is cached as given, so 2
        // after 0 still flushes and sends 0 again.
        g_deviceCalls->setRenderState(kRsZEnable, flag == 1 ? 1u : 0u);
    }
    return 0;
}

int32_t SetZWriteEnable(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    // The device result is dropped, so this returns 0 whenever a device exists.
    CachedRenderState(&g_deviceCache.zWriteEnable, kRsZWriteEnable, flag);
    return 0;
}

int32_t SetZFunc(int32_t func)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    CachedRenderState(&g_deviceCache.zFunc, kRsZFunc, func);
    return 0;
}

int32_t SetDepthBias(int32_t bits)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    CachedRenderState(&g_deviceCache.depthBias, kRsDepthBias, bits);
    return 0;
}

int32_t SetCullMode(int32_t mode)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (Sends(g_deviceCache.cullMode == mode)) {
        FlushVertexBatch();
        g_deviceCache.cullMode = mode;
        // 0 sends no culling, 2 sends clockwise and every other value sends counter-clockwise.
        // Without a device this returns 0, whereas SetZEnable returns -1.
        g_deviceCalls->setRenderState(kRsCullMode, mode == 0 ? kCullNone : mode == 2 ? kCullCw : kCullCcw);
    }
    return 0;
}

int32_t SetShadeMode(int32_t mode)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    CachedRenderState(&g_deviceCache.shadeMode, kRsShadeMode, mode);
    return 0;
}

int32_t SetLightingState(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (!Sends(g_deviceCache.lighting == flag)) {
        return 0;
    }
    // Lighting takes effect in the transform step only, which 2-D batches skip: no flush.
    g_deviceCache.lighting = flag;
    // Called only after the cache holds the new flag.
    SelectFixedFunctionShader();
    return g_deviceCalls->setRenderState(kRsLighting, static_cast<uint32_t>(flag)) == 0 ? 0 : -1;
}

int32_t SetDeviceFogEnable(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (!Sends(g_deviceCache.fogEnable == flag)) {
        return 0;
    }
    FlushVertexBatch();
    g_deviceCache.fogEnable = flag;
    SelectFixedFunctionShader();
    return g_deviceCalls->setRenderState(kRsFogEnable, static_cast<uint32_t>(flag)) == 0 ? 0 : -1;
}

int32_t SetDeviceFogMode(int32_t mode)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (!Sends(g_deviceCache.fogMode == mode)) {
        return 0;
    }
    FlushVertexBatch();
    g_deviceCache.fogMode = mode;
    // The shaders' fog kind: linear, exponential, squared exponential, any.
    const int32_t kinds[4] = {mode == static_cast<int32_t>(kFogLinear) ? 1 : 0,
                              mode == static_cast<int32_t>(kFogExp) ? 1 : 0,
                              mode == static_cast<int32_t>(kFogExp2) ? 1 : 0,
                              mode != static_cast<int32_t>(kFogNone) ? 1 : 0};
    // For example, kFogExp gives {0, 1, 0, 1} and kFogNone gives all four 0. These go to the
    // shaders' bool registers 0 to 3 before the device's own fog mode is sent.
    SetLibraryVertexShaderBools(0, kinds, 4);
    SelectFixedFunctionShader();
    return g_deviceCalls->setRenderState(kRsFogVertexMode, static_cast<uint32_t>(mode)) == 0 ? 0 : -1;
}

int32_t SetDeviceFogColor(uint32_t color)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    // CachedRenderState works on an int32_t, so the colour goes through a signed copy and back;
    // the casts keep every bit.
    int32_t cached = static_cast<int32_t>(g_deviceCache.fogColor);
    const int32_t result = CachedRenderState(&cached, kRsFogColor, static_cast<int32_t>(color));
    g_deviceCache.fogColor = static_cast<uint32_t>(cached);
    return result;
}

int32_t SetDeviceFogStartEnd(float start, float end)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    DeviceStateCache& c = g_deviceCache;
    // Start and end are compared and sent separately. When both change, the fog vector is sent
    // twice, the first time with the new start and the old end.
    if (Sends(c.fogStart == start)) {
        FlushVertexBatch();
        c.fogStart = start;
        SendFogVector();
        g_deviceCalls->setRenderState(kRsFogStart, FloatStateBits(start));
    }
    if (Sends(c.fogEnd == end)) {
        FlushVertexBatch();
        c.fogEnd = end;
        SendFogVector();
        g_deviceCalls->setRenderState(kRsFogEnd, FloatStateBits(end));
    }
    return 0;
}

int32_t SetDeviceFogDensity(float density)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    if (!Sends(g_deviceCache.fogDensity == density)) {
        return 0;
    }
    FlushVertexBatch();
    g_deviceCache.fogDensity = density;
    SendFogVector();
    return g_deviceCalls->setRenderState(kRsFogDensity, FloatStateBits(density)) == 0 ? 0 : -1;
}

int32_t SetDiffuseFromVertexColor(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    // A non-zero flag takes the diffuse colour from the first vertex colour (kMcsColor1), and 0
    // takes it from the material. The cache holds the source, not the flag.
    return CachedRenderState(&g_deviceCache.diffuseSource, kRsDiffuseMaterialSource,
                             flag != 0 ? static_cast<int32_t>(kMcsColor1) : static_cast<int32_t>(kMcsMaterial));
}

int32_t SetSpecularFromVertexColor(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    // Works as the diffuse setter does, but with the second vertex colour.
    return CachedRenderState(&g_deviceCache.specularSource, kRsSpecularMaterialSource,
                             flag != 0 ? static_cast<int32_t>(kMcsColor2) : static_cast<int32_t>(kMcsMaterial));
}

int32_t SetSpecularEnable(int32_t flag)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    CachedRenderState(&g_deviceCache.specularEnable, kRsSpecularEnable, flag);
    return 0;
}

int32_t SetTextureTransform(int32_t stage, int32_t enable, const Matrix4x4* matrix)
{
    // Without a device, or with a stage outside -1 to 7, this returns 0 and sends nothing.
    if (g_deviceCalls == nullptr || stage > 7 || stage < -1) {
        return 0;
    }
    DeviceStateCache& c = g_deviceCache;
    // Stage -1 covers stages 0 to 3 only and sends every time, with no comparison. The matrix goes
    // to the device only when enabling but is stored in all four slots either way, so matrix must
    // point to a matrix even when disabling.
    if (stage == -1) {
        FlushVertexBatch();
        for (uint32_t i = 0; i < 4; ++i) {
            g_deviceCalls->setTextureStageState(i, kTssTextureTransformFlags, enable == 1 ? kTtffCount3 : kTtffDisable);
            if (enable == 1) {
                g_deviceCalls->setTransform(kTsTexture0 + i, matrix);
            }
            c.textureTransformEnable[i] = enable;
            c.textureTransform[i] = *matrix;
        }
        return 0;
    }
    // A stage that is disabled and stays disabled is skipped unless forcing is on.
    if (c.textureTransformEnable[stage] == 0 && enable == 0 && !c.force) {
        return 0;
    }
    FlushVertexBatch();
    const auto s = static_cast<uint32_t>(stage);
    // Enabling sends the flags only on a change or while forcing, but sends the matrix every time.
    // Any enable value other than 1 disables.
    if (enable == 1) {
        if (c.textureTransformEnable[stage] != 1 || c.force) {
            g_deviceCalls->setTextureStageState(s, kTssTextureTransformFlags, kTtffCount3);
        }
        g_deviceCalls->setTransform(kTsTexture0 + s, matrix);
    } else {
        g_deviceCalls->setTextureStageState(s, kTssTextureTransformFlags, kTtffDisable);
    }
    c.textureTransformEnable[stage] = enable;
    c.textureTransform[stage] = *matrix;
    return 0;
}

int32_t SetViewportCached(const DeviceViewport* viewport)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    const DeviceViewport& old = g_deviceCache.viewport;
    // minZ and maxZ are not compared, so a viewport that differs only in depth range is sent only
    // when forced.
    const bool same = old.x == viewport->x && old.y == viewport->y && old.width == viewport->width &&
                      old.height == viewport->height;
    if (!Sends(same)) {
        return 0;
    }
    FlushVertexBatch();
    // A viewport change ends any open scene. On a device failure the code is logged in hex, -1
    // returns and the cache keeps the old viewport.
    EndSceneIfOpen();
    const int32_t code = g_deviceCalls->setViewport(viewport);
    if (code != 0) {
        AppendLogFormat(L"ビューポートのセットに失敗しました ErrorCode %x", static_cast<uint32_t>(code));
        return -1;
    }
    g_deviceCache.viewport = *viewport;
    return 0;
}

int32_t SetViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (x2 < x1 || y2 < y1 || x1 < 0 || y1 < 0) {
        return -1;  // the device takes no negative origin or size
    }
    // For example, corners (10, 20) and (110, 70) give a viewport at 10, 20 of 100 x 50 over depth
    // 0 to 1.
    const DeviceViewport viewport{static_cast<uint32_t>(x1),
                                  static_cast<uint32_t>(y1),
                                  static_cast<uint32_t>(x2 - x1),
                                  static_cast<uint32_t>(y2 - y1),
                                  0.0f,
                                  1.0f};
    return SetViewportCached(&viewport);
}

PixelRect TargetRectInSurface(const PixelRect& rect)
{
    // For example, origin (100, 50) moves {0, 0, 64, 32} to {100, 50, 164, 82}.
    const int32_t x = g_deviceCache.targetOriginX;
    const int32_t y = g_deviceCache.targetOriginY;
    return PixelRect{rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
}

int32_t SetScissorRectCached(const PixelRect* rect)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    const PixelRect& old = g_deviceCache.scissor;
    const bool same = old.left == rect->left && old.top == rect->top && old.right == rect->right &&
                      old.bottom == rect->bottom;
    if (!Sends(same)) {
        return 0;
    }
    FlushVertexBatch();
    // As with the viewport, a scissor change ends any open scene. The device result is not
    // checked.
    EndSceneIfOpen();
    g_deviceCalls->setScissorRect(rect);
    g_deviceCache.scissor = *rect;
    return 0;
}

int32_t SetBlendStateKey(BlendMode mode, int32_t alpha, int32_t alphaTest)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    DeviceStateCache& c = g_deviceCache;
    // Nothing is compared: every call flushes and marks the blend set-up dirty, even with the same
    // key.
    FlushVertexBatch();
    c.blendMode = mode;
    c.textureAlpha = alpha;
    c.textureAlphaTest = alphaTest;
    c.blendDirty = 1;
    return 0;
}

int32_t SetDrawTexture(void* texture)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    DeviceStateCache& c = g_deviceCache;
    if (c.texture == texture && !c.force) {
        return 0;
    }
    FlushVertexBatch();
    // Set or cleared, the texture changes the stage set-up; a swap only rebinds.
    if ((c.texture == nullptr) != (texture == nullptr)) {
        c.blendDirty = 1;
    }
    c.texture = texture;
    // textureDirty marks the binding as pending, and nothing is sent to the device here.
    c.textureDirty = 1;
    return 0;
}

int32_t SetBlendTexture(void* texture, int32_t borderPos, int32_t borderRange)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    DeviceStateCache& c = g_deviceCache;
    // Skipped only when there was no blend texture and none is given. Setting, clearing or
    // swapping a blend texture flushes and marks the blend set-up dirty.
    if (texture == nullptr && c.blendTexture == nullptr && !c.force) {
        return 0;
    }
    FlushVertexBatch();
    c.blendTexture = texture;
    // Passing -1 for the border position or range keeps the cached value.
    if (borderPos != -1) {
        c.blendBorderPos = borderPos;
    }
    if (borderRange != -1) {
        c.blendBorderRange = borderRange;
    }
    c.blendDirty = 1;
    return 0;
}

int32_t SetDeviceWorldTransform(const Matrix4x4* matrix)
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    // Neither compares nor flushes, so callers draw the batch first, as ResendCachedStates does.
    g_deviceCalls->setTransform(kTsWorld, matrix);
    return 0;
}

int32_t ResetTextureCoordIndices()
{
    if (g_deviceCalls == nullptr) {
        return 0;
    }
    // Each stage i ends on coordinate set i, sent only where it differs or forcing is on.
    for (int32_t i = 0; i < 8; ++i) {
        if (Sends(g_deviceCache.stages[i].texCoordIndex == i)) {
            FlushVertexBatch();
            g_deviceCalls->setTextureStageState(static_cast<uint32_t>(i), kTssTexCoordIndex, static_cast<uint32_t>(i));
            g_deviceCache.stages[i].texCoordIndex = i;
        }
    }
    return 0;
}

int32_t SetRenderTargetSurface(void* surface, int32_t originX, int32_t originY)
{
    if (g_deviceCalls == nullptr) {
        return -1;
    }
    DeviceStateCache& c = g_deviceCache;
    // For the same surface only an origin change matters; it flushes but sends nothing to the
    // device.
    if (surface == c.renderTarget && !c.force) {
        if (originX != c.targetOriginX || originY != c.targetOriginY) {
            // The batched vertices belong at the old origin.
            FlushVertexBatch();
            c.targetOriginX = originX;
            c.targetOriginY = originY;
        }
        return 0;
    }
    FlushVertexBatch();
    EndSceneIfOpen();
    uint32_t width = 0;
    uint32_t height = 0;
    // On failure the cache keeps the old target and origin, and -1 returns.
    if (g_deviceCalls->setRenderTarget(surface, &width, &height) != 0) {
        return -1;
    }
    c.renderTarget = surface;
    c.targetOriginX = originX;
    c.targetOriginY = originY;
    // A new target resets the device's viewport to its whole surface: the cache follows.
    const DeviceViewport viewport{0, 0, width, height, 0.0f, 1.0f};
    // The forced send makes the cache match the device's reset viewport even when the cached
    // viewport compares equal. The caller's force value is restored afterwards.
    const int32_t force = g_deviceCache.force;
    g_deviceCache.force = 1;
    SetViewportCached(&viewport);
    g_deviceCache.force = force;
    return 0;
}
