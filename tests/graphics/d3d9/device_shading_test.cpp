// The device's shading state against a recording device: the light, material and ambient
// caches, the shader constants they and the fog fill, the fixed-function shader choice, the
// constant sets, and the shader handles' objects around a restart.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "quarn/graphics/d3d9/device_lights.h"
#include "quarn/graphics/d3d9/device_reapply.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/lights.h"
#include "tests/graphics/d3d9/recording_device.h"

namespace {

using namespace recording;

using DeviceShadingTest = PortableDeviceTest;

// Six lights: all go to the device, but only lights 0 to 3 have shader registers, so the
// colour constants of lights 4 and 5 must not spill into other registers.
TEST_F(DeviceShadingTest, LightsPastTheCachedFourReachTheDeviceButNoShaderRegisters)
{
    UseDeviceCalls(&Calls());
    g_shaderState.programmable = 1;
    DeviceMaterial material{};
    for (int c = 0; c < 4; ++c) {
        material.diffuse[c] = 0.5f;
    }
    CacheDeviceMaterial(&material);
    for (int i = 0; i < 6; ++i) {
        ASSERT_GE(CreateDirectionalLight(1.0f, static_cast<float>(i), 0.0f), 0);
    }
    Forget();
    PushLightsToDevice();
    ASSERT_EQ(Sent().lights.size(), 6u);
    EXPECT_EQ(Sent().lights.back().first, 5u);
    EXPECT_EQ(g_deviceLightCache.highestEnabled, 5);
    // Lights 0 to 3 fill vertex registers 14 to 41; light 3's lit colour sits at 18 + 21.
    for (uint32_t reg : Sent().vertexRegisters) {
        EXPECT_LT(reg, 42u) << "a register past the four shader lights";
    }
    for (uint32_t reg : Sent().pixelRegisters) {
        EXPECT_LT(reg, 21u) << "a pixel register past the four shader lights";
    }
    ASSERT_TRUE(Sent().vertex.count(39));
    EXPECT_FLOAT_EQ(Sent().vertex[39][0], 0.5f) << "light 3's diffuse times the material's";
    EXPECT_FLOAT_EQ(g_shaderState.vertexConstants[46][0], 0.0f);
}

TEST_F(DeviceShadingTest, MaterialAndAmbientCaches)
{
    // Without a device nothing is sent.
    DeviceMaterial material{};
    material.power = 3.0f;
    EXPECT_EQ(CacheDeviceMaterial(&material), 0);
    EXPECT_EQ(CacheDeviceAmbient(0xFF336699), 0);
    EXPECT_EQ(g_deviceLightCache.materialSent, 0);

    UseDeviceCalls(&Calls());
    CacheDeviceMaterial(&material);
    CacheDeviceMaterial(&material);
    EXPECT_EQ(Sent().materials.size(), 1u) << "an equal material is not sent again";
    material.power = 4.0f;
    CacheDeviceMaterial(&material);
    EXPECT_EQ(Sent().materials.size(), 2u);
    CacheDeviceAmbient(0xFF336699);
    EXPECT_EQ(Sent().renderStates[139], 0xFF336699u);
    EXPECT_NEAR(g_deviceLightCache.ambient[0], 0x33 / 255.0f, 1e-6f);
    EXPECT_NEAR(g_deviceLightCache.ambient[2], 0x99 / 255.0f, 1e-6f);
    EXPECT_TRUE(Sent().vertexRegisters.empty()) << "no shader constants without programmable shaders";
}

// ---- The fixed-function shader choice and the shaders' fog and constant sets

// A fresh device cache with the programmable shaders in use and lights 0 to 2 cached as a
// directional, a point and a spot light, all enabled.
void StartProgrammableDeviceWithThreeLights()
{
    UseDeviceCalls(&Calls());
    InitDeviceSettings(300, 60, nullptr);
    g_shaderState.programmable = 1;
    const uint32_t types[3] = {3, 1, 2};
    for (int32_t i = 0; i < 3; ++i) {
        DeviceLight light{};
        light.type = types[i];
        CacheDeviceLight(i, &light);
        CacheDeviceLightEnable(i, 1);
    }
    Forget();
}

TEST_F(DeviceShadingTest, TheFixedFunctionShaderFollowsLightingLightsAndFog)
{
    StartProgrammableDeviceWithThreeLights();
    EXPECT_EQ(g_deviceCache.fixedVertexShader, -1) << "nothing chosen at the device's start";
    // Lights 0 to 2 take two bits each from the lowest: directional 1, point 2, spot 3.
    const int32_t threeLights = 1 | 2 << 2 | 3 << 4;
    SetLightingState(1);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, 64 + threeLights);
    EXPECT_EQ(g_deviceCache.fixedPixelShader, 2);
    EXPECT_EQ(Sent().renderStates[kRsLighting], 1u);
    SetLightingState(0);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, 0) << "lighting off: no light counts";
    EXPECT_EQ(g_deviceCache.fixedPixelShader, 0);
    SetLightingState(1);

    // A light switched off counts at the next setter that chooses again: fog mode and enable.
    CacheDeviceLightEnable(1, 0);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, 64 + threeLights);
    SetDeviceFogMode(kFogLinear);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, (3 * 2 + 1) * 64 + (1 | 3 << 4));
    EXPECT_EQ(g_deviceCache.fixedPixelShader, 3);
    CacheDeviceLightEnable(0, 0);
    SetDeviceFogEnable(1);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, (3 * 2 + 1) * 64 + (3 << 4));

    // Without programmable shaders nothing is chosen; a restart chooses again while forcing.
    g_shaderState.programmable = 0;
    SetLightingState(0);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, (3 * 2 + 1) * 64 + (3 << 4));
    g_shaderState.programmable = 1;
    g_deviceCache.fixedVertexShader = -1;
    ASSERT_EQ(ReapplyAllDeviceStates(), 0);
    EXPECT_EQ(g_deviceCache.fixedVertexShader, 3 * 2 * 64) << "lighting off, linear fog";
}

TEST_F(DeviceShadingTest, FogSettersFillTheShadersFogConstants)
{
    StartProgrammableDeviceWithThreeLights();
    struct Case {
        uint32_t mode;
        int32_t linear, exp, exp2, any;
    };
    const Case cases[] = {{kFogExp, 0, 1, 0, 1},
                          {kFogExp2, 0, 0, 1, 1},
                          {kFogLinear, 1, 0, 0, 1},
                          {kFogNone, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        Forget();
        SetDeviceFogMode(static_cast<int32_t>(c.mode));
        EXPECT_EQ(Sent().renderStates[kRsFogVertexMode], c.mode);
        const std::map<uint32_t, int32_t> expected{{0, c.linear}, {1, c.exp}, {2, c.exp2}, {3, c.any}};
        EXPECT_EQ(Sent().bools, expected) << "mode " << c.mode;
    }
    // c10: end / (end - start), -1 / (end - start), density, e; re-sent at each change.
    SetDeviceFogDensity(0.25f);
    Forget();
    SetDeviceFogStartEnd(100.0f, 500.0f);
    ASSERT_TRUE(Sent().vertex.count(10));
    EXPECT_FLOAT_EQ(Sent().vertex[10][0], 1.25f);
    EXPECT_FLOAT_EQ(Sent().vertex[10][1], -1.0f / 400.0f);
    EXPECT_FLOAT_EQ(Sent().vertex[10][2], 0.25f);
    EXPECT_FLOAT_EQ(Sent().vertex[10][3], 2.7182817f);
    SetDeviceFogDensity(0.5f);
    EXPECT_FLOAT_EQ(Sent().vertex[10][2], 0.5f);
    // Equal start and end divide by zero: the constant holds infinities, the states still go.
    Forget();
    SetDeviceFogStartEnd(10.0f, 10.0f);
    EXPECT_TRUE(std::isinf(Sent().vertex[10][0]));
    EXPECT_TRUE(std::isinf(Sent().vertex[10][1]));
    EXPECT_EQ(Sent().renderStates.count(kRsFogStart), 1u);
    EXPECT_EQ(Sent().renderStates.count(kRsFogEnd), 1u);
}

TEST_F(DeviceShadingTest, WhileACallersConstantSetIsLoadedTheLibrarysAreOnlyCached)
{
    StartProgrammableDeviceWithThreeLights();
    const float value[4] = {1, 2, 3, 4};
    EXPECT_EQ(SelectShaderConstantSet(0), 0);
    EXPECT_TRUE(Sent().vertexRegisters.empty()) << "the library's set is loaded already";
    ASSERT_EQ(SelectShaderConstantSet(1), 0);
    SetLibraryVertexShaderConstants(40, value, 1);
    SetDeviceFogMode(kFogExp);
    EXPECT_TRUE(Sent().vertexRegisters.empty());
    EXPECT_TRUE(Sent().bools.empty());
    EXPECT_FLOAT_EQ(g_shaderState.vertexConstants[40][2], 3.0f);
    // Back to the library's set: every register goes again, the ones cached meanwhile too.
    ASSERT_EQ(SelectShaderConstantSet(0), 0);
    EXPECT_EQ(Sent().vertexRegisters.size(), 256u);
    EXPECT_EQ(Sent().pixelRegisters.size(), 32u);
    EXPECT_FLOAT_EQ(Sent().vertex[40][2], 3.0f);
    EXPECT_EQ(Sent().bools[1], 1) << "the fog kind set meanwhile";
}

// ---- Shader handles

TEST_F(DeviceShadingTest, ShaderHandlesAreRemovedOnceAndOnlyByTheirOwnHandle)
{
    UseDeviceCalls(&Calls());
    static const char code[] = "ps";
    const int32_t a = AllocateShaderHandle();
    const int32_t b = AllocateShaderHandle();
    ASSERT_GE(a, 0);
    EXPECT_EQ(a & kHandleTypeBits, kHandleTypeShader << 27);
    ShaderRecord* record = FindShaderRecord(a);
    ASSERT_NE(record, nullptr);
    record->kind = 0;
    record->code = code;
    ASSERT_EQ(CreateShaderObject(record), 0);
    void* object = record->object;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Sent().shadersMade.back(), (std::pair<int32_t, const void*>{0, code}));

    // Refused without change: another type's bits, a slot past the table, a stale check number.
    const int32_t refused[] = {a ^ (kHandleTypeShader << 27) ^ (kHandleTypeLight << 27), (a & ~0xFFFF) | 4096,
                               a ^ 0x00010000, -1};
    for (int32_t handle : refused) {
        EXPECT_EQ(RemoveShaderHandle(handle), -1) << std::hex << handle;
    }
    EXPECT_EQ(ShaderTable()->liveCount, 2);
    EXPECT_TRUE(Sent().shadersReleased.empty());
    ASSERT_EQ(RemoveShaderHandle(a), 0);
    EXPECT_EQ(Sent().shadersReleased, std::vector<void*>{object});
    EXPECT_EQ(RemoveShaderHandle(a), -1) << "a removed handle is stale";
    EXPECT_EQ(FindShaderRecord(b)->object, nullptr);
    EXPECT_EQ(ShaderTable()->liveCount, 1);
}

TEST_F(DeviceShadingTest, ShaderObjectsGoBeforeARestartAndComeBackFromTheirCode)
{
    UseDeviceCalls(&Calls());
    static const char vertexCode[] = "vs";
    struct Made {
        int32_t kind;
        const void* code;
    };
    const Made made[] = {{1, vertexCode}, {0, kRefusedShaderCode}, {0, nullptr}};
    std::vector<int32_t> handles;
    for (const Made& m : made) {
        handles.push_back(AllocateShaderHandle());
        ShaderRecord* record = FindShaderRecord(handles.back());
        record->kind = m.kind;
        record->code = m.code;
        CreateShaderObject(record);
    }
    void* first = FindShaderRecord(handles[0])->object;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FindShaderRecord(handles[1])->object, nullptr) << "refused code makes no object";
    Forget();
    ReleaseAllShaderObjects();
    EXPECT_EQ(Sent().shadersReleased, std::vector<void*>{first});
    EXPECT_EQ(FindShaderRecord(handles[0])->object, nullptr);
    RecreateAllShaderObjects();
    // Only the records with code are made again, each of its own kind.
    ASSERT_EQ(Sent().shadersMade.size(), 2u);
    EXPECT_EQ(Sent().shadersMade[0], (std::pair<int32_t, const void*>{1, vertexCode}));
    void* remade = FindShaderRecord(handles[0])->object;
    EXPECT_NE(remade, nullptr);
    EXPECT_NE(remade, first);

    // Before graphics have started, removing them all does nothing; after, every one goes.
    g_screenSettings.started = 0;
    EXPECT_EQ(RemoveAllShaderHandles(), 0);
    EXPECT_EQ(ShaderTable()->liveCount, 3);
    g_screenSettings.started = 1;
    EXPECT_EQ(RemoveAllShaderHandles(), 0);
    EXPECT_EQ(ShaderTable()->liveCount, 0);
    EXPECT_EQ(ShaderTable()->highWater, 0);
    EXPECT_EQ(Sent().shadersReleased, (std::vector<void*>{first, remade}));
    g_screenSettings.started = 0;
}

}  // namespace
