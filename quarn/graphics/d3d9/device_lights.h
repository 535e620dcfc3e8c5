// The device's light, material and ambient caches, with the shader constants made from them.
// They stand on the shader state (shader_state.h), which keeps the device's light caches and the
// shader constants; the device's transforms stand above them and tell them of a new view. The
// light handles (quarn/graphics/lights.h) push their lights here through the render back end.
//
// Portable: the device is reached through DeviceCalls; without a device nothing is sent.
#pragma once

#include <cstdint>

#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/core/core.h"
#include "quarn/graphics/lights.h"

// ---- The device's light, material and ambient caches (kept in shader_state.h)
int32_t CacheDeviceLight(int32_t index, const DeviceLight* light);
int32_t CacheDeviceLightEnable(int32_t index, int32_t flag);
int32_t CacheDeviceMaterial(const DeviceMaterial* material);
int32_t CacheDeviceAmbient(uint32_t color);
void UpdateLightColorConstants();
// The shader registers of the cached lights 0 to 3 that depend on the view (a new view).
void RefreshLightViewConstants();
// After a device restart: the material, the ambient colour and every cached light with its
// enable flag are sent again, and the lights are pushed whole at the next push.
void ReapplyDeviceLights();
// The device back end's pushes of the lights (see RenderBackend).
void DevicePushLighting(int32_t flag);
void DevicePushLight(int32_t index, const DeviceLight* light);
void DeviceEnableLight(int32_t index, int32_t flag);
