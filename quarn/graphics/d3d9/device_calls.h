// The Direct3D 9 device as the portable half of its back end sees it: the device API's values,
// the table of calls over the device in use (DeviceCalls), and the record of every state last
// sent through it (the state cache's record), which the batch, the shader state and the cached
// setters above share.
//
// Portable: tests fill the table with a recorder and the Windows back end with the real device.
// The numbers below are the device API's own values, so that the Windows side passes them
// through unchanged.
#pragma once

#include <cstdint>
#include <cstring>

#include "quarn/core/core.h"
#include "quarn/core/required_slot.h"
#include "quarn/graphics/lights.h"
#include "quarn/softrender/blend_mode.h"

// ---- Device API values used by the library
enum : uint32_t {
    // Render states
    kRsZEnable = 7,
    kRsFillMode = 8,
    kRsShadeMode = 9,
    kRsZWriteEnable = 14,
    kRsAlphaTestEnable = 15,
    kRsSrcBlend = 19,
    kRsDestBlend = 20,
    kRsCullMode = 22,
    kRsZFunc = 23,
    kRsAlphaRef = 24,
    kRsAlphaFunc = 25,
    kRsDitherEnable = 26,
    kRsAlphaBlendEnable = 27,
    kRsFogEnable = 28,
    kRsSpecularEnable = 29,
    kRsFogColor = 34,
    kRsFogStart = 36,
    kRsFogEnd = 37,
    kRsFogDensity = 38,
    kRsTextureFactor = 60,
    kRsLighting = 137,
    kRsNormalizeNormals = 143,
    kRsDiffuseMaterialSource = 145,
    kRsSpecularMaterialSource = 146,
    kRsAmbientMaterialSource = 147,
    kRsFogVertexMode = 140,
    kRsBlendOp = 171,
    kRsScissorTestEnable = 174,
    kRsDepthBias = 195,
    // Sampler states
    kSampAddressU = 1,
    kSampAddressV = 2,
    kSampMagFilter = 5,
    kSampMinFilter = 6,
    kSampMipFilter = 7,
    kSampMaxAnisotropy = 10,
    // Filters
    kFilterNone = 0,
    kFilterPoint = 1,
    kFilterLinear = 2,
    kFilterAnisotropic = 3,
    // Texture stage states
    kTssColorOp = 1,
    kTssColorArg1 = 2,
    kTssColorArg2 = 3,
    kTssAlphaOp = 4,
    kTssAlphaArg1 = 5,
    kTssAlphaArg2 = 6,
    kTssTexCoordIndex = 11,
    kTssTextureTransformFlags = 24,
    // Texture operations and arguments
    kTopDisable = 1,
    kTopSelectArg1 = 2,
    kTopSelectArg2 = 3,
    kTopModulate = 4,
    kTopModulate2x = 5,
    kTopModulate4x = 6,
    kTopAdd = 7,
    kTopSubtract = 10,
    kTopBlendDiffuseAlpha = 12,
    kTopBlendCurrentAlpha = 16,
    kTaDiffuse = 0,
    kTaCurrent = 1,
    kTaTexture = 2,
    kTaTFactor = 3,
    kTaSpecular = 4,
    kTaComplement = 0x10,
    // Texture transform flags
    kTtffDisable = 0,
    kTtffCount3 = 3,
    // Blend factors and operations
    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSrcColor = 3,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendInvDestColor = 10,
    kBlendOpAdd = 1,
    kBlendOpRevSubtract = 3,
    // Comparison functions
    kCmpGreater = 5,
    kCmpGreaterEqual = 7,
    kCmpLessEqual = 4,
    // Cull modes, shade modes, material sources, fog modes
    kCullNone = 1,
    kCullCw = 2,
    kCullCcw = 3,
    kShadeFlat = 1,
    kShadeGouraud = 2,
    kMcsMaterial = 0,
    kMcsColor1 = 1,
    kMcsColor2 = 2,
    kFogNone = 0,
    kFogExp = 1,
    kFogExp2 = 2,
    kFogLinear = 3,
    // Transforms
    kTsView = 2,
    kTsProjection = 3,
    kTsTexture0 = 16,
    kTsWorld = 256,
    // Primitive types
    kPtPointList = 1,
    kPtLineList = 2,
    kPtLineStrip = 3,
    kPtTriangleList = 4,
    kPtTriangleStrip = 5,
    kPtTriangleFan = 6,
    // Usage
    kUsageRenderTarget = 1,
    kUsageWriteOnly = 8,
    kUsageDynamic = 0x200,
    // Resource pools
    kPoolDefault = 0,
};

// Pixel formats (D3DFORMAT codes).
enum : uint32_t {
    kFmtUnknown = 0,
    kFmtR8G8B8 = 20,
    kFmtA8R8G8B8 = 21,
    kFmtX8R8G8B8 = 22,
    kFmtR5G6B5 = 23,
    kFmtX1R5G5B5 = 24,
    kFmtA1R5G5B5 = 25,
    kFmtA4R4G4B4 = 26,
    kFmtR3G3B2 = 27,
    kFmtA8R3G3B2 = 29,
    kFmtX4R4G4B4 = 30,
    kFmtA2B10G10R10 = 31,
    kFmtA8B8G8R8 = 32,
    kFmtX8B8G8R8 = 33,
    kFmtA2R10G10B10 = 35,
    kFmtD32 = 71,
    kFmtD24X8 = 77,
    kFmtD16 = 80,
    kFmtIndex16 = 101,
    kFmtDxt1 = 0x31545844,
    kFmtDxt2 = 0x32545844,
    kFmtDxt3 = 0x33545844,
    kFmtDxt4 = 0x34545844,
    kFmtDxt5 = 0x35545844,
};

// The device's viewport, laid out as the device API's.
struct DeviceViewport {
    uint32_t x, y, width, height;
    float minZ, maxZ;
};

// A material as the device API lays it out.
struct DeviceMaterial {
    float diffuse[4];
    float ambient[4];
    float specular[4];
    float emissive[4];
    float power;
};
static_assert(sizeof(DeviceMaterial) == 68, "the device's material record");

// ---- The device-call seam
// Each call returns 0 when the device accepted it and -1 when it failed. Surfaces and textures
// are the device's objects, passed through untouched.
struct DeviceCalls {
    RequiredSlot<int32_t(uint32_t state, uint32_t value)> setRenderState;
    RequiredSlot<int32_t(uint32_t sampler, uint32_t type, uint32_t value)> setSamplerState;
    RequiredSlot<int32_t(uint32_t stage, uint32_t type, uint32_t value)> setTextureStageState;
    RequiredSlot<int32_t(uint32_t stage, void* texture)> setTexture;
    RequiredSlot<int32_t(uint32_t which, const Matrix4x4* matrix)> setTransform;
    RequiredSlot<int32_t(const DeviceViewport* viewport)> setViewport;
    RequiredSlot<int32_t(const PixelRect* rect)> setScissorRect;
    RequiredSlot<int32_t(uint32_t fvf)> setFvf;
    RequiredSlot<int32_t(uint32_t type, uint32_t count, const void* vertices, uint32_t stride)> drawPrimitiveUp;
    RequiredSlot<int32_t(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount, const uint16_t* indices,
                         const void* vertices, uint32_t stride)>
        drawIndexedPrimitiveUp;
    RequiredSlot<int32_t()> beginScene;
    RequiredSlot<int32_t()> endScene;
    // Makes the surface render target 0 and reports its size; the device's depth buffer stays
    // bound only where it is at least as large as the surface, and none is bound otherwise.
    RequiredSlot<int32_t(void* surface, uint32_t* width, uint32_t* height)> setRenderTarget;
    // Unbinds any vertex and pixel shader.
    RequiredSlot<int32_t()> unbindShaders;
    // Lights, material and shader constants (count registers from start).
    RequiredSlot<int32_t(uint32_t index, const DeviceLight* light)> setLight;
    RequiredSlot<int32_t(uint32_t index, int32_t enable)> lightEnable;
    RequiredSlot<int32_t(const DeviceMaterial* material)> setMaterial;
    RequiredSlot<int32_t(uint32_t start, const float* data, uint32_t count)> setVertexShaderConstantF;
    RequiredSlot<int32_t(uint32_t start, const float* data, uint32_t count)> setPixelShaderConstantF;
    RequiredSlot<int32_t(uint32_t start, const int32_t* data, uint32_t count)> setVertexShaderConstantB;
    // Vertex and index buffers: the device's buffer object, or null when it made none.
    RequiredSlot<void*(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool)> createVertexBuffer;
    RequiredSlot<void*(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool)> createIndexBuffer;
    // Locks a whole buffer (index 0 a vertex buffer, 1 an index buffer) and hands out its bytes.
    RequiredSlot<int32_t(void* buffer, int32_t index, void** bytes)> lockBuffer;
    RequiredSlot<int32_t(void* buffer, int32_t index)> unlockBuffer;
    // Drops the caller's reference to a buffer of either kind.
    RequiredSlot<void(void* buffer)> releaseBuffer;
    // Shader objects from their code: kind 0 a pixel shader, any other a vertex shader; the
    // device's object, or null when it refused the code. And dropping one.
    RequiredSlot<void*(int32_t kind, const void* code)> createShader;
    RequiredSlot<void(void* shader)> releaseShader;
};

// The device in use, or null: every operation of the device's parts acts as "without a
// device" while null. Read on every draw, so read in place.
inline const DeviceCalls* g_deviceCalls = nullptr;
inline const DeviceCalls* CurrentDeviceCalls() { return g_deviceCalls; }
inline void UseDeviceCalls(const DeviceCalls* calls) { g_deviceCalls = calls; }

// ---- Stage set-ups and descriptors
struct DrawStageEntry {
    void* texture;          // a device texture, or a graph handle (as intptr) when so asked
    int32_t texCoordIndex;  // -1 leaves it
    uint16_t alphaArg1, alphaArg2, alphaOp, colorArg1, colorArg2, colorOp;  // 0xFFFF leaves it
};

struct DrawStateDescriptor {
    int32_t alphaTestEnable;
    int32_t alphaRef;
    int32_t alphaFunc;
    int32_t alphaBlendEnable;
    uint32_t textureFactor;
    int32_t srcBlend;    // -1 leaves it
    int32_t destBlend;   // -1 leaves it
    int32_t blendOp;     // -1 leaves it
    int32_t stageCount;  // 0 to 8
    DrawStageEntry stages[8];
};

// ---- The state cache's record
struct DeviceStateCache {
    int32_t force;
    int32_t blendDirty, textureDirty, inScene, skipDraw;
    int32_t zEnable, zWriteEnable, zFunc, depthBias, cullMode, shadeMode, lighting;
    int32_t fogEnable, fogMode;
    uint32_t fogColor;
    float fogStart, fogEnd, fogDensity;
    int32_t diffuseSource, specularSource;  // 255 unknown
    int32_t filterMode;                     // 3 unknown
    uint32_t magFilter[8], minFilter[8], mipFilter[8];
    int32_t maxAnisotropy;
    int32_t samplerAnisotropy[8];
    int32_t addressU[8], addressV[8];
    DrawStageEntry stages[8];
    int32_t stagesInUse;
    // Draw-state inputs
    BlendMode blendMode;
    int32_t textureAlpha, textureAlphaTest, useVertexColor, useVertexAlpha;
    void* texture;
    void* blendTexture;
    int32_t blendBorderPos, blendBorderRange;
    // Fixed-function states last sent by the mode mapping
    int32_t alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable;
    uint32_t textureFactor;
    int32_t srcBlend, destBlend, blendOp;
    int32_t textureTransformEnable[8];
    Matrix4x4 textureTransform[8];
    DeviceViewport viewport;
    PixelRect scissor;
    void* renderTarget;
    // Where the draw target's pixel (0, 0) lies in the render-target surface: a sub-graph drawn
    // into lies at its place in the texture of the graph it was cut from. 2-D vertices, the
    // viewport and the scissor are moved by it on their way to the device.
    int32_t targetOriginX, targetOriginY;
    uint32_t fvf;
    // The fixed-function shaders that the cached lighting, lights and fog stand for (-1: none
    // chosen yet): vertex index = (fog mode x 2 + lighting) x 64 + the lights' key, where each of
    // lights 0 to 2 takes two bits (0 off, 1 directional, 2 point, 3 spot; light 0 lowest);
    // pixel index = lighting x 2 + (fog on). No drawing binds them.
    int32_t fixedVertexShader, fixedPixelShader;
    int32_t specularEnable;
    // The descriptor kept by SetDrawStateDescriptor
    DrawStateDescriptor descriptor;
    int32_t descriptorInUse, descriptorTexturesOnly;
    // The arguments of the last PrepareDrawStates
    int32_t lastFlags;
};
extern DeviceStateCache g_deviceCache;

// Whether the device can use blend operation REVSUBTRACT.
extern int32_t g_deviceBlendOpCapable;

// A float state's value as the device takes it: the float's bits.
inline uint32_t FloatStateBits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// ---- The models' buffers on the device in use (the table's buffer slots)
// A buffer the models fill: kind 0 vertices of the vertex format, 1 16-bit indices; dynamic
// when it is written again while it lives. The device's buffer, or null without a device or
// when it made none.
void* DeviceMakeBuffer(int32_t kind, uint32_t bytes, uint32_t vertexFormat, int32_t dynamic);
// Locks a whole buffer of the kind and hands out its bytes: 0, or -1 without a device or when it
// refused.
int32_t DeviceLockBuffer(void* buffer, int32_t kind, void** bytes);
int32_t DeviceUnlockBuffer(void* buffer, int32_t kind);
// Null is ignored, and so is any buffer while there is no device: buffers go before their device.
void DeviceReleaseBuffer(void* buffer);
