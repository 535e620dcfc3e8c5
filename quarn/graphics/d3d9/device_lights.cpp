// The device's light, material and ambient caches, with the shader constants made from them.
#include <cmath>
#include <cstring>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/draw_settings.h"

namespace {

// Vertex float registers of light i from 14 + 7i, pixel ones from 9 + 3i; vertex bools from
// 4 + 3i: enabled, point or spot, spot.
constexpr int32_t kLightVertexBase = 14, kLightVertexStride = 7;
constexpr int32_t kLightPixelBase = 9, kLightPixelStride = 3;
constexpr int32_t kLightBoolBase = 4, kLightBoolStride = 3;
constexpr int32_t kLightColorVertex = 4;  // the lit diffuse colour within a light's registers
constexpr int32_t kLightColorPixel = 2;
constexpr int32_t kAmbientRegister = 1;
constexpr uint32_t kRsAmbient = 139;

// Any nonzero device result becomes -1, so callers only ever see 0 or -1 from the device calls
// here.
int32_t DeviceResult(int32_t result) { return result == 0 ? 0 : -1; }

void Copy4(float* out, const float* in) { std::memcpy(out, in, sizeof(float) * 4); }

void SetFour(float* out, float a, float b, float c, float d)
{
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

// The seven vertex and three pixel registers of a cached light, its position and direction
// seen from the camera.
void SendLightConstants(int32_t index, const DeviceLight& light)
{
    const Matrix4x4& view = g_drawSettings.view;
    Vector3 position;
    Vector3 direction;
    TransformVector3(&position, &light.position, &view);
    TransformDirectionByMatrix(&direction, &light.direction, &view);
    // Theta and phi are whole cone angles and are halved before the cosine: a theta of pi/2 gives
    // cos(pi/4), about 0.707.
    const float cosTheta = std::cos(light.theta * 0.5f);
    const float cosPhi = std::cos(light.phi * 0.5f);
    const float cone = cosTheta - cosPhi;
    float v[kLightVertexStride][4];
    SetFour(v[0], position.x, position.y, position.z, 1.0f);
    SetFour(v[1], direction.x, direction.y, direction.z, 0.0f);
    Copy4(v[2], light.diffuse);
    Copy4(v[3], light.specular);
    // Register 4 first gets the light's own ambient, and the vertex colour slot kLightColorVertex
    // is that same register. Callers therefore follow this with UpdateLightColorConstants, which
    // overwrites it with the lit diffuse; pixel register 2 is overwritten the same way.
    Copy4(v[4], light.ambient);
    SetFour(v[5], light.range * light.range, light.falloff, light.attenuation0, light.attenuation1);
    // Attenuation 2, the cosines of the half cone angles and the scale of the cone's edge.
    SetFour(v[6], light.attenuation2, cosTheta, cosPhi, cone > 1e-6f ? 1.0f / cone : 1e6f);
    // Each light owns seven consecutive vertex registers: light 2 starts at 14 + 7 * 2 = 28 and
    // runs to 34.
    SetLibraryVertexShaderConstants(kLightVertexBase + kLightVertexStride * index, &v[0][0], kLightVertexStride);
    float p[kLightPixelStride][4];
    SetFour(p[0], direction.x, direction.y, direction.z, 0.0f);
    Copy4(p[1], light.specular);
    Copy4(p[2], light.diffuse);
    // Light 2 gets pixel registers 15 to 17.
    SetLibraryPixelShaderConstants(kLightPixelBase + kLightPixelStride * index, &p[0][0], kLightPixelStride);
}

}  // namespace

// ---- Device caches

int32_t CacheDeviceLight(int32_t index, const DeviceLight* light)
{
    const DeviceCalls* device = CurrentDeviceCalls();
    // Without a device or with a negative index nothing is cached or sent, and 0 is still
    // returned.
    if (device == nullptr || index < 0) {
        return 0;
    }
    // The batch is flushed first, so vertices already queued draw under the light they were queued
    // with.
    FlushVertexBatch();
    // Indexes at or above kCachedDeviceLights still reach the device but are not cached, so
    // ReapplyDeviceLights cannot resend them.
    if (index < kCachedDeviceLights) {
        g_deviceLightCache.lights[index] = *light;
    }
    if (index < kShaderLights && g_shaderState.programmable) {
        SendLightConstants(index, *light);
        // This must come after SendLightConstants, which has just put the unlit ambient into the
        // colour registers.
        UpdateLightColorConstants();
        const int32_t kinds[2] = {light->type == kLightPoint || light->type == kLightSpot ? 1 : 0,
                                  light->type == kLightSpot ? 1 : 0};
        // The bools at +1 and +2 are written here; the enabled bool at +0 is left to
        // CacheDeviceLightEnable. A spot light sends {1, 1}, a point light {1, 0} and any other
        // type {0, 0}.
        SetLibraryVertexShaderBools(kLightBoolBase + 1 + kLightBoolStride * index, kinds, 2);
    }
    return DeviceResult(device->setLight(static_cast<uint32_t>(index), light));
}

int32_t CacheDeviceLightEnable(int32_t index, int32_t flag)
{
    const DeviceCalls* device = CurrentDeviceCalls();
    if (device == nullptr || index < 0) {
        return 0;
    }
    FlushVertexBatch();
    DeviceLightCache& cache = g_deviceLightCache;
    const int32_t enabled = flag != 0 ? 1 : 0;
    if (index < kCachedDeviceLights) {
        cache.enabled[index] = enabled;
        // highestEnabled tracks the top enabled cached index. Disabling it walks down to the next
        // enabled one, or to -1: with lights 0 and 2 enabled, disabling 2 steps past 1 and stops
        // at 0. Disabling a lower light leaves it unchanged.
        if (enabled && index > cache.highestEnabled) {
            cache.highestEnabled = index;
        } else if (!enabled && index == cache.highestEnabled) {
            while (cache.highestEnabled >= 0 && !cache.enabled[cache.highestEnabled]) {
                --cache.highestEnabled;
            }
        }
    }
    UpdateLightColorConstants();
    if (index < kShaderLights) {
        // Light 1's enabled bool is register 4 + 3 = 7.
        SetLibraryVertexShaderBools(kLightBoolBase + kLightBoolStride * index, &enabled, 1);
    }
    return DeviceResult(device->lightEnable(static_cast<uint32_t>(index), enabled));
}

int32_t CacheDeviceMaterial(const DeviceMaterial* material)
{
    const DeviceCalls* device = CurrentDeviceCalls();
    if (device == nullptr) {
        return 0;
    }
    DeviceLightCache& cache = g_deviceLightCache;
    int32_t result = 0;
    // An unchanged material skips both the flush and the device call and returns 0. The exception
    // is a set force flag, which resends it anyway.
    if (!cache.materialSent || g_deviceCache.force || std::memcmp(&cache.material, material, sizeof *material) != 0) {
        FlushVertexBatch();
        cache.material = *material;
        cache.materialSent = 1;
        result = DeviceResult(device->setMaterial(material));
    }
    // This runs even when nothing was sent, since both the lit colours and the ambient constant
    // multiply by the material.
    UpdateLightColorConstants();
    return result;
}

int32_t CacheDeviceAmbient(uint32_t color)
{
    const DeviceCalls* device = CurrentDeviceCalls();
    if (device == nullptr) {
        return 0;
    }
    FlushVertexBatch();
    // The colour is taken as ARGB bits and stored as RGBA in 0 to 1: 0x80FF0000 gives {1, 0, 0,
    // about 0.502}.
    SetFour(g_deviceLightCache.ambient, static_cast<float>(color >> 16 & 0xFF) / 255.0f,
            static_cast<float>(color >> 8 & 0xFF) / 255.0f, static_cast<float>(color & 0xFF) / 255.0f,
            static_cast<float>(color >> 24 & 0xFF) / 255.0f);
    // Unlike the material, the ambient colour is sent on every call, without comparing.
    const int32_t result = DeviceResult(device->setRenderState(kRsAmbient, color));
    UpdateLightColorConstants();
    return result;
}

void UpdateLightColorConstants()
{
    if (!g_shaderState.programmable) {
        return;
    }
    ShaderState& shaders = g_shaderState;
    // A pending full reload sends all 256 vertex and 32 pixel constants first, so the colour
    // writes below land on top of them.
    if (shaders.fullReload) {
        shaders.fullReload = 0;
        SetLibraryVertexShaderConstants(0, &shaders.vertexConstants[0][0], 256);
        SetLibraryPixelShaderConstants(0, &shaders.pixelConstants[0][0], 32);
    }
    const DeviceLightCache& cache = g_deviceLightCache;
    const DeviceMaterial& material = cache.material;
    // Only the lights that feed the shaders have colour registers: past them the registers
    // belong to other lights' data and, for the pixel shader, past the end of its constants.
    const int32_t last = cache.highestEnabled < kShaderLights ? cache.highestEnabled : kShaderLights - 1;
    for (int32_t i = 0; i <= last; ++i) {
        if (!cache.enabled[i]) {
            continue;
        }
        float lit[4];
        for (int32_t c = 0; c < 4; ++c) {
            lit[c] = cache.lights[i].diffuse[c] * material.diffuse[c];
        }
        SetLibraryVertexShaderConstants(kLightVertexBase + kLightVertexStride * i + kLightColorVertex, lit, 1);
        SetLibraryPixelShaderConstants(kLightPixelBase + kLightPixelStride * i + kLightColorPixel, lit, 1);
    }
    float ambient[4];
    for (int32_t c = 0; c < 4; ++c) {
        // Per channel: scene ambient times material ambient plus emissive, written to register 1
        // of both shaders.
        ambient[c] = cache.ambient[c] * material.ambient[c] + material.emissive[c];
    }
    SetLibraryVertexShaderConstants(kAmbientRegister, ambient, 1);
    SetLibraryPixelShaderConstants(kAmbientRegister, ambient, 1);
}

void RefreshLightViewConstants()
{
    if (!g_shaderState.programmable) {
        return;
    }
    for (int32_t i = 0; i < kShaderLights; ++i) {
        // Type 0 marks a slot that was never filled, and those slots are skipped.
        if (g_deviceLightCache.lights[i].type != 0) {
            SendLightConstants(i, g_deviceLightCache.lights[i]);
        }
    }
    // The colour slots are rewritten after the view-dependent registers, which had overwritten
    // them.
    UpdateLightColorConstants();
}

void ReapplyDeviceLights()
{
    DeviceLightCache& cache = g_deviceLightCache;
    if (cache.materialSent) {
        // The material is copied out because CacheDeviceMaterial writes cache.material from its
        // argument.
        const DeviceMaterial material = cache.material;
        CacheDeviceMaterial(&material);
    }
    const float* a = cache.ambient;
    const auto channel = [](float v) { return static_cast<uint32_t>(v * 255.0f + 0.5f) & 0xFF; };
    // Each channel is rounded back to 0 to 255 and repacked in the ARGB order CacheDeviceAmbient
    // unpacks: 0.502 * 255 + 0.5 truncates to 128.
    CacheDeviceAmbient(channel(a[3]) << 24 | channel(a[0]) << 16 | channel(a[1]) << 8 | channel(a[2]));
    for (int32_t i = 0; i < kCachedDeviceLights; ++i) {
        if (cache.lights[i].type != 0) {
            const DeviceLight light = cache.lights[i];
            CacheDeviceLight(i, &light);
            // Resending each enable flag after its light rebuilds highestEnabled and the shader
            // bools.
            CacheDeviceLightEnable(i, cache.enabled[i]);
        }
    }
    MarkLightsForResend();
}

// These back-end entries drop the cache functions' results.
void DevicePushLighting(int32_t flag) { SetLightingState(flag); }
void DevicePushLight(int32_t index, const DeviceLight* light) { CacheDeviceLight(index, light); }
void DeviceEnableLight(int32_t index, int32_t flag) { CacheDeviceLightEnable(index, flag); }
