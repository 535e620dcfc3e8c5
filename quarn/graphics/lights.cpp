// Light handles: the lights' records and the push of those that changed to the render back
// end.
#include "quarn/graphics/lights.h"

#include <cmath>

#include "quarn/graphics/draw_settings.h"
#include "quarn/graphics/render_backend.h"

// Starts with nothing changed, no resend asked for, no device index in use (-1) and no default
// light (-1). RemoveAllLights puts these same values back.
LightTableState g_lightState{0, 0, -1, -1};

namespace {

// Its slot order is the order in which PushLightsToDevice hands out device indices.
FixedHandleTable<kLightCapacity> s_lightTable(kHandleTypeLight, kSlotHighWaterFirst);

void SetFour(float* out, float a, float b, float c, float d)
{
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

// A handle that names no record leaves everything as it was. A freed light marks the table
// changed, so the next push switches off the device index it held. Freeing the default light
// forgets it, so CreateDefaultLight makes a new one.
void FreeLight(int32_t handle)
{
    auto* record = static_cast<LightRecord*>(RemoveHandleRecord(s_lightTable.get(), handle));
    if (record == nullptr) {
        return;
    }
    if (handle == g_lightState.defaultLight) {
        g_lightState.defaultLight = -1;
    }
    FreeTrackedMemory(record);
    g_lightState.lightsChanged = 1;
}

}  // namespace

HandleTable* LightTable() { return s_lightTable.get(); }

LightRecord* FindLightRecord(int32_t handle) { return FindHandleRecordAs<LightRecord>(s_lightTable.get(), handle); }

int32_t AllocateLightHandle()
{
    auto* record = static_cast<LightRecord*>(AllocTrackedMemoryZeroed(sizeof(LightRecord), "", 0));
    if (record == nullptr) {
        // A light is refused like any object the memory cannot hold; the draw state goes on
        // without it.
        return AppendLog(L"ライト用のメモリの確保に失敗しました\n");
    }
    const int32_t handle = AddHandleRecord(s_lightTable.get(), record);
    // The table refused the record, so it is freed here and no log line is written.
    if (handle < 0) {
        FreeTrackedMemory(record);
        return -1;
    }
    record->handle = handle;
    record->check = HandleCheckOf(handle);
    DeviceLight& l = record->light;
    SetFour(l.diffuse, 1.0f, 1.0f, 1.0f, 1.0f);
    SetFour(l.specular, 1.0f, 1.0f, 1.0f, 1.0f);
    SetFour(l.ambient, 0.33f, 0.33f, 0.33f, 0.33f);
    l.range = 2000.0f;
    l.falloff = 1.0f;
    l.attenuation0 = 0.1f;
    l.theta = 2.0f;
    l.phi = 2.0f;
    // It has no device index until a push gives it one. It is marked changed, as the table is, so
    // the next push sends it.
    record->deviceIndex = -1;
    record->enabled = 1;
    record->changed = 1;
    g_lightState.lightsChanged = 1;
    return handle;
}

int32_t CreateDirectionalLight(float x, float y, float z)
{
    // Rejects a zero vector, and through the negated comparison a NaN length too. For example, (1,
    // -1, 1) has length about 1.732 and becomes about (0.577, -0.577, 0.577).
    const float length = std::sqrt(x * x + y * y + z * z);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return -1;  // no direction to shine along
    }
    const int32_t handle = AllocateLightHandle();
    LightRecord* record = FindLightRecord(handle);
    if (record == nullptr) {
        return -1;
    }
    record->light.type = kLightDirectional;
    record->light.direction = Vector3{x / length, y / length, z / length};
    return handle;
}

int32_t CreateDefaultLight()
{
    // A light is made only when the kept handle names no record, so a failed make, or one freed by
    // RemoveAllLights, is tried again at the next call.
    if (FindLightRecord(g_lightState.defaultLight) == nullptr) {
        g_lightState.defaultLight = CreateDirectionalLight(1.0f, -1.0f, 1.0f);
    }
    return g_lightState.defaultLight;
}

int32_t SetLightEnable(int32_t handle, int32_t flag)
{
    LightRecord* record = FindLightRecord(handle);
    if (record == nullptr) {
        return -1;
    }
    // Flags are reduced to 0 or 1, so a 2 after a 1 counts as no change and sends nothing.
    const int32_t enabled = flag != 0 ? 1 : 0;
    if (record->enabled != enabled) {
        record->enabled = enabled;
        record->changed = 1;
        g_lightState.lightsChanged = 1;
    }
    return 0;
}

int32_t RemoveLightHandle(int32_t handle)
{
    if (FindLightRecord(handle) == nullptr) {
        return -1;
    }
    FreeLight(handle);
    return 0;
}

int32_t RemoveLightsExceptDefault()
{
    HandleTable* table = s_lightTable.get();
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        const int32_t handle = HandleOfSlot(table, slot);
        if (handle != -1 && handle != g_lightState.defaultLight) {
            FreeLight(handle);
        }
    }
    return 0;
}

int32_t RemoveAllLights()
{
    RemoveLightsExceptDefault();
    // The default light goes after the sweep, then the whole state returns to its start values.
    FreeLight(g_lightState.defaultLight);
    g_lightState = LightTableState{0, 0, -1, -1};
    return 0;
}

// The next push then sends every enabled light again, even those whose index and values did not
// change.
void MarkLightsForResend() { g_lightState.force = 1; }

int32_t PushLightsToDevice()
{
    // The lights take their device indices on either renderer; only a device is told of them.
    const RenderDevicePart* device = CurrentRenderDevice();
    if (device != nullptr) {
        // The lighting switch is sent on every call, before the check below can return early.
        device->pushLighting(g_drawSettings.lightingOff ? 0 : 1);
    }
    LightTableState& state = g_lightState;
    if (!state.lightsChanged && !state.force) {
        return 0;
    }
    HandleTable* table = s_lightTable.get();
    int32_t given = 0;
    // Enabled lights take device indices 0, 1, 2 and so on in slot order. With lights in slots 0,
    // 1 and 2 and slot 1 disabled, slot 0 gets 0 and slot 2 gets 1. A light whose index moves is
    // sent again.
    for (int32_t slot = 0; slot < table->highWater; ++slot) {
        LightRecord* record = FindLightRecord(HandleOfSlot(table, slot));
        if (record == nullptr) {
            continue;
        }
        if (!record->enabled) {
            record->deviceIndex = -1;
            continue;
        }
        const int32_t index = given++;
        if (record->deviceIndex != index || record->changed || state.force) {
            record->deviceIndex = index;
            record->changed = 0;
            if (device != nullptr) {
                device->pushLight(index, &record->light);
                device->enableLight(index, 1);
            }
        }
    }
    // Indices used at the last push but not given now are switched off. If the last push used up
    // to 2 and two lights are given now, index 2 is disabled.
    for (int32_t index = given; index <= state.highestDeviceIndex && device != nullptr; ++index) {
        device->enableLight(index, 0);
    }
    // This is -1 when no light is enabled.
    state.highestDeviceIndex = given - 1;
    state.lightsChanged = 0;
    state.force = 0;
    return 0;
}
