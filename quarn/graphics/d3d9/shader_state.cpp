// The device's shader state: the library's shader constants, the caches of the device's lights,
// material and ambient colour, and the fixed-function shader choice.
#include "quarn/graphics/d3d9/shader_state.h"

#include <cstring>

DeviceLightCache g_deviceLightCache{};
ShaderState g_shaderState{};

namespace {

// The library's constants go to the device only while its shaders are in use and its own set
// is loaded.
bool ConstantsReachDevice() { return g_shaderState.programmable && g_shaderState.constantSet == 0; }

// Copies count registers from start into the cache of registers slots and sends them through
// send while they reach the device.
template <typename Value>
int32_t StoreConstants(Value (*cache)[4], int32_t registers, int32_t start, const Value* data, int32_t count,
                       const RequiredSlot<int32_t(uint32_t, const Value*, uint32_t)> DeviceCalls::*send)
{
    if (data == nullptr || start < 0 || count < 0 || count > registers - start) {
        return -1;
    }
    // The data may be the cache itself (a whole re-send).
    std::memmove(cache[start], data, sizeof(Value) * 4 * static_cast<size_t>(count));
    const DeviceCalls* device = CurrentDeviceCalls();
    if (!ConstantsReachDevice() || device == nullptr || count == 0) {
        return 0;
    }
    return (device->*send)(static_cast<uint32_t>(start), data, static_cast<uint32_t>(count)) == 0 ? 0 : -1;
}

}  // namespace

int32_t SetLibraryVertexShaderConstants(int32_t start, const float* data, int32_t count)
{
    return StoreConstants(g_shaderState.vertexConstants, 256, start, data, count,
                          &DeviceCalls::setVertexShaderConstantF);
}

int32_t SetLibraryPixelShaderConstants(int32_t start, const float* data, int32_t count)
{
    return StoreConstants(g_shaderState.pixelConstants, 32, start, data, count, &DeviceCalls::setPixelShaderConstantF);
}

int32_t SetLibraryVertexShaderBools(int32_t start, const int32_t* data, int32_t count)
{
    constexpr int32_t kRegisters = 16;
    if (data == nullptr || start < 0 || count < 0 || count > kRegisters - start) {
        return -1;
    }
    std::memmove(&g_shaderState.vertexBools[start], data, sizeof(int32_t) * static_cast<size_t>(count));
    const DeviceCalls* device = CurrentDeviceCalls();
    if (!ConstantsReachDevice() || device == nullptr || count == 0) {
        return 0;
    }
    return device->setVertexShaderConstantB(static_cast<uint32_t>(start), data, static_cast<uint32_t>(count)) == 0 ? 0
                                                                                                                   : -1;
}

void SetLibraryShaderConstantZero()
{
    static const float kVertexZero[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float kPixelZero[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    SetLibraryVertexShaderConstants(0, kVertexZero, 1);
    SetLibraryPixelShaderConstants(0, kPixelZero, 1);
}

int32_t SelectShaderConstantSet(int32_t flag)
{
    const int32_t set = flag != 0 ? 1 : 0;
    if (set == g_shaderState.constantSet) {
        return 0;
    }
    g_shaderState.constantSet = set;
    if (set == 0) {
        // The caller's constants are on the device: the library's go back whole.
        ShaderState& shaders = g_shaderState;
        SetLibraryVertexShaderConstants(0, shaders.vertexConstants[0], 256);
        SetLibraryPixelShaderConstants(0, shaders.pixelConstants[0], 32);
        SetLibraryVertexShaderBools(0, shaders.vertexBools, 16);
    }
    return 0;
}

void SelectFixedFunctionShader()
{
    if (!g_shaderState.programmable) {
        return;
    }
    DeviceStateCache& c = g_deviceCache;
    const int32_t lighting = c.lighting != 0 ? 1 : 0;
    int32_t lights = 0;
    for (int32_t i = 2; i >= 0; --i) {
        int32_t key = 0;
        if (lighting && g_deviceLightCache.enabled[i]) {
            switch (g_deviceLightCache.lights[i].type) {
            case 3: key = 1; break;  // directional
            case 1: key = 2; break;  // point
            case 2: key = 3; break;  // spot
            default: break;
            }
        }
        lights = lights << 2 | key;
    }
    const int32_t fog = c.fogMode >= static_cast<int32_t>(kFogNone) && c.fogMode <= static_cast<int32_t>(kFogLinear)
                            ? c.fogMode
                            : static_cast<int32_t>(kFogNone);
    c.fixedVertexShader = (fog * 2 + lighting) * 64 + lights;
    c.fixedPixelShader = lighting * 2 + (fog != static_cast<int32_t>(kFogNone) ? 1 : 0);
}

void ResetDeviceLightCache()
{
    g_deviceLightCache = DeviceLightCache{};
    g_deviceLightCache.highestEnabled = -1;
}
