// Shader handles (type 12): shaders made from a caller's own code, each kept with that code so
// that its object can be made again on a new device. No operation of the library creates one:
// a creator allocates the handle, fills in the kind and the code, and makes the object with
// CreateShaderObject. The library empties the table at the end of graphics and releases and
// remakes the objects around a device restart. They stand on the device-call table (device_calls.h).
//
// Portable: the objects are made and released through DeviceCalls.
#pragma once

#include <cstdint>

#include "quarn/core/handle.h"

constexpr int32_t kShaderHandleCapacity = 4096;

struct ShaderRecord {
    int32_t check;
    int32_t handle;
    int32_t kind;      // 0 a pixel shader, any other value a vertex shader
    const void* code;  // the shader's code (the creator's), kept for making the object again
    void* object;      // the device's shader object, or null
};

HandleTable* ShaderTable();
ShaderRecord* FindShaderRecord(int32_t handle);

// A new zero-filled record (the high-water slot first, as lights): its handle, or -1 when the
// table is full or the record cannot be allocated.
int32_t AllocateShaderHandle();
// Makes the record's object on the device in use from its code, releasing any it had: 0, or
// -1 without a device or code, or when the device refused the code.
int32_t CreateShaderObject(ShaderRecord* record);
// Releases the shader's object, removes the handle and frees the record: 0, or -1 (nothing
// changes) for a handle that is not a live shader.
int32_t RemoveShaderHandle(int32_t handle);
// Every shader handle removed; nothing before graphics has started. 0.
int32_t RemoveAllShaderHandles();
// Before a device restart every shader's object goes; after it each is made again from its
// kept code (one the new device refuses stays without an object).
void ReleaseAllShaderObjects();
void RecreateAllShaderObjects();
// A fresh process's table (graphics end and the tests' fixtures), whatever has started.
void ResetShaderTable();
