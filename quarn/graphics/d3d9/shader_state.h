// The device's shader state: the constants of the library's shaders as last set, the caches of
// the device's lights, material and ambient colour that feed them, and the choice of the
// fixed-function shader that the lighting, the lights and the fog stand for.
//
// Portable: the device is reached through DeviceCalls (device_calls.h).
#pragma once

#include <cstdint>

#include "quarn/graphics/d3d9/device_calls.h"

// ---- The device's lights, material and ambient colour, as last sent (the lights' part, in
// lights.h, keeps them)
// Device lights the library keeps copies of, and those that also feed the shader constants.
constexpr int32_t kCachedDeviceLights = 256;
constexpr int32_t kShaderLights = 4;

struct DeviceLightCache {
    DeviceLight lights[kCachedDeviceLights];  // type 0: free
    int32_t enabled[kCachedDeviceLights];
    int32_t highestEnabled;  // -1: none
    DeviceMaterial material;
    int32_t materialSent;
    float ambient[4];
};
extern DeviceLightCache g_deviceLightCache;
// The caches of a fresh device (device start and graphics end).
void ResetDeviceLightCache();

// ---- The library's shader state
struct ShaderState {
    int32_t programmable;  // 1 while the programmable shaders are in use
    // Float constants of the library set: 256 vertex and 32 pixel registers; bool constants.
    float vertexConstants[256][4];
    float pixelConstants[32][4];
    int32_t vertexBools[16];
    int32_t fullReload;  // the caches are to be sent whole at the next colour update
    // The constant set the device holds: 0 the library's, 1 a caller's own (written straight to
    // the device by the caller's shaders). While it is 1 the library's constants are only
    // cached, and selecting the library's set again sends them whole.
    int32_t constantSet;
};
extern ShaderState g_shaderState;

// Sends float constants of the library set (only while programmable and the library's set is
// loaded) and always copies them into the cache. A range outside the registers is refused: -1.
int32_t SetLibraryVertexShaderConstants(int32_t start, const float* data, int32_t count);
int32_t SetLibraryPixelShaderConstants(int32_t start, const float* data, int32_t count);
int32_t SetLibraryVertexShaderBools(int32_t start, const int32_t* data, int32_t count);
// The constants c0 of both kinds: vertex (0, 1, 0, 0) and pixel (0, 0.5, 1, 2).
void SetLibraryShaderConstantZero();
// Chooses the constant set the device holds (0 the library's, any other value a caller's);
// going back to the library's sends its cached constants whole. 0.
int32_t SelectShaderConstantSet(int32_t flag);
// While programmable shaders are in use: recomputes the cache's two fixed-function shader
// indices from the cached lighting state, the types of enabled lights 0 to 2 and the fog mode.
void SelectFixedFunctionShader();
