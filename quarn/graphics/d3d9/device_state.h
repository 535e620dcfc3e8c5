// The Direct3D 9 device's state cache: every setter sends its state only when it differs from
// the one last sent (device_calls.h keeps the record) or states are being forced, and first
// draws what is batched, so that batched vertices are drawn under the states in force when they
// were added.
//
// Portable: the device is reached through DeviceCalls (device_calls.h).
#pragma once

#include <cstdint>

#include "quarn/graphics/d3d9/device_calls.h"

// ---- Cached setters (the cache rule: nothing without a device; an equal value is not sent
// unless states are being forced; otherwise the batch is flushed, the state sent and cached)
int32_t SetSamplerFilterMode(int32_t mode);
int32_t SetMaxAnisotropy(int32_t value);
int32_t SetSamplerAddressU(int32_t sampler, int32_t mode);
int32_t SetSamplerAddressV(int32_t sampler, int32_t mode);
int32_t SetZEnable(int32_t flag);
int32_t SetZWriteEnable(int32_t flag);
int32_t SetZFunc(int32_t func);
int32_t SetDepthBias(int32_t bits);
int32_t SetCullMode(int32_t mode);
int32_t SetShadeMode(int32_t mode);
int32_t SetLightingState(int32_t flag);
int32_t SetDeviceFogEnable(int32_t flag);
int32_t SetDeviceFogMode(int32_t mode);
int32_t SetDeviceFogColor(uint32_t color);
int32_t SetDeviceFogStartEnd(float start, float end);
int32_t SetDeviceFogDensity(float density);
int32_t SetDiffuseFromVertexColor(int32_t flag);
int32_t SetSpecularFromVertexColor(int32_t flag);
int32_t SetTextureTransform(int32_t stage, int32_t enable, const Matrix4x4* matrix);
int32_t SetViewportCached(const DeviceViewport* viewport);
int32_t SetViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t SetScissorRectCached(const PixelRect* rect);
int32_t SetBlendStateKey(BlendMode mode, int32_t alpha, int32_t alphaTest);
int32_t SetDrawTexture(void* texture);
int32_t SetBlendTexture(void* texture, int32_t borderPos, int32_t borderRange);
int32_t SetDeviceWorldTransform(const Matrix4x4* matrix);
int32_t ResetTextureCoordIndices();
int32_t SetSpecularEnable(int32_t flag);
// Binds the render-target surface, with the draw target's pixel (0, 0) at (originX, originY)
// of it (0, 0 for the screens and the mask's work surface).
int32_t SetRenderTargetSurface(void* surface, int32_t originX, int32_t originY);
// A rectangle of the draw target's pixels as the render-target surface holds them.
PixelRect TargetRectInSurface(const PixelRect& rect);

// The filters of a sampler-filter mode (MAG, MIN, MIP): false for a mode without a row.
bool SamplerFilterRow(int32_t mode, uint32_t out[3]);
// Sends a sampler's three filters, each only when it differs from the cache's unless compare is
// false, and caches them; the batch is the caller's.
void SendSamplerFilters(int32_t sampler, const uint32_t filters[3], bool compare);
