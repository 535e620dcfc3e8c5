// The record of the states last sent to the device, and the buffers the models fill, made on
// the device in use.
#include "quarn/graphics/d3d9/device_calls.h"

DeviceStateCache g_deviceCache{};
int32_t g_deviceBlendOpCapable = 0;

namespace {

constexpr int32_t kVertexBufferKind = 0;

}  // namespace

void* DeviceMakeBuffer(int32_t kind, uint32_t bytes, uint32_t vertexFormat, int32_t dynamic)
{
    const DeviceCalls* device = g_deviceCalls;
    // Written by the processor only, into the device's default pool.
    const uint32_t usage = kUsageWriteOnly | (dynamic ? kUsageDynamic : 0u);
    if (kind == kVertexBufferKind) {
        if (device == nullptr) {
            return nullptr;
        }
        return device->createVertexBuffer(bytes, usage, vertexFormat, kPoolDefault);
    }
    if (device == nullptr) {
        return nullptr;
    }
    return device->createIndexBuffer(bytes, usage, kFmtIndex16, kPoolDefault);
}

int32_t DeviceLockBuffer(void* buffer, int32_t kind, void** bytes)
{
    *bytes = nullptr;
    if (buffer == nullptr || g_deviceCalls == nullptr) {
        return -1;
    }
    return g_deviceCalls->lockBuffer(buffer, kind, bytes) == 0 && *bytes != nullptr ? 0 : -1;
}

int32_t DeviceUnlockBuffer(void* buffer, int32_t kind)
{
    if (buffer == nullptr || g_deviceCalls == nullptr) {
        return -1;
    }
    return g_deviceCalls->unlockBuffer(buffer, kind) == 0 ? 0 : -1;
}

void DeviceReleaseBuffer(void* buffer)
{
    if (buffer != nullptr && g_deviceCalls != nullptr) {
        g_deviceCalls->releaseBuffer(buffer);
    }
}
