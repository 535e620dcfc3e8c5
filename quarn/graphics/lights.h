// Light handles: the lights of the draw state, kept for either renderer, and handed to the
// render back end's device (pushLight, enableLight) at a push, each enabled light at the next
// free device index.
#pragma once

#include <cstdint>

#include "quarn/core/core.h"
#include "quarn/core/handle.h"

constexpr int32_t kLightCapacity = 4096;

// The light types.
constexpr uint32_t kLightPoint = 1, kLightSpot = 2, kLightDirectional = 3;

// A light as the device API lays it out, so that a device takes it as it is: type (1 point, 2 spot, 3 directional), diffuse,
// specular and ambient colours (r, g, b, a), position, direction, range, falloff, the three
// attenuation terms, and the spot cone angles theta (inner) and phi (outer).
struct DeviceLight {
    uint32_t type;
    float diffuse[4];
    float specular[4];
    float ambient[4];
    Vector3 position;
    Vector3 direction;
    float range;
    float falloff;
    float attenuation0, attenuation1, attenuation2;
    float theta, phi;
};
static_assert(sizeof(DeviceLight) == 104, "the device's light record");

// ---- Lights
struct LightRecord {
    int32_t check;
    int32_t handle;
    DeviceLight light;
    int32_t deviceIndex;  // -1: none
    int32_t enabled;
    int32_t changed;
};

struct LightTableState {
    int32_t lightsChanged;
    int32_t force;
    int32_t highestDeviceIndex;  // -1: none used
    int32_t defaultLight;        // -1: none
};
extern LightTableState g_lightState;
HandleTable* LightTable();
LightRecord* FindLightRecord(int32_t handle);

// A new light with the library's defaults (enabled, to be sent): its handle, or -1 when the
// table is full or its record cannot be allocated (with its log line).
int32_t AllocateLightHandle();
// A directional light along (x, y, z), normalised; -1 for a direction of no length.
int32_t CreateDirectionalLight(float x, float y, float z);
// The draw-state reset's default light, (1, -1, 1), made once and kept across resets: its
// handle, or -1 when it cannot be made; the draw state then runs without it, and the next
// reset tries again.
int32_t CreateDefaultLight();
int32_t SetLightEnable(int32_t handle, int32_t flag);
int32_t RemoveLightHandle(int32_t handle);
int32_t RemoveLightsExceptDefault();
// Graphics end: every light, the default one too.
int32_t RemoveAllLights();
// After a device restart every light is sent again at the next push.
void MarkLightsForResend();
// The lighting switch of the draw state and the lights that changed, to the device.
int32_t PushLightsToDevice();
