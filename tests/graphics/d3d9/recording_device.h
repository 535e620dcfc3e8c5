// A device that records what it is sent, for the native tests of the device's portable parts
// (the state cache, the batch, the blend mapping, the quads, the camera's and the lights' sends,
// the shader constants and objects): every call in order with its first words, and what the
// calls that carry more than words carried. It accepts every call, answering as the test sets.
// And the two fixtures its tests run in: a device started on it, and a fresh graphics state
// under the device's portable back end.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/d3d9/device_reapply.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_pack.h"
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/lights.h"
#include "tests/graphics/d3d9/device_backend.h"

namespace recording {

enum CallKind {
    kRender,
    kSampler,
    kStage,
    kTexture,
    kTransform,
    kViewport,
    kScissor,
    kFvf,
    kDraw,
    kDrawIndexed,
    kBegin,
    kEnd,
    kTarget,
    kShaders,
    kLight,
    kLightEnable,
    kMaterial,
    kVertexConstants,
    kPixelConstants,
    kVertexBools,
    kCreateShader,
    kReleaseShader,
};

// A call with its first words: the state and value, the stage or index, a draw's type, count
// and stride, a viewport's x, width and height, a constant call's start and count.
struct Call {
    CallKind kind;
    uint32_t a, b, c;
};

// The vertices of one draw, every 4-byte field as a float and as it lies.
struct DrawnBatch {
    uint32_t type;
    uint32_t stride;
    std::vector<float> words;
    std::vector<uint32_t> raw;
    bool indexed;
};

// What the device was sent since the record was last forgotten.
struct Record {
    std::vector<Call> calls;
    std::map<uint32_t, uint32_t> renderStates;             // each render state's last value
    std::map<uint32_t, Matrix4x4> transforms;              // each transform's last matrix
    std::vector<std::pair<uint32_t, DeviceLight>> lights;  // index, light
    std::vector<std::pair<uint32_t, int32_t>> enables;     // index, flag
    std::vector<DeviceMaterial> materials;
    std::vector<uint32_t> vertexRegisters;  // every register written, in order
    std::vector<uint32_t> pixelRegisters;
    std::map<uint32_t, std::vector<float>> vertex;             // vertex register -> its four floats
    std::map<uint32_t, int32_t> bools;                         // vertex bool register -> its value
    std::vector<std::pair<int32_t, const void*>> shadersMade;  // kind, code
    std::vector<void*> shadersReleased;
    std::vector<DrawnBatch> drawn;
    std::vector<void*> bound;  // each texture bound to stage 0
};

// How the device answers: a viewport's result, the size a new render target reports. Shader
// objects are numbered from 1 in the order made; kRefusedShaderCode is refused.
struct Answers {
    int32_t viewportResult = 0;
    uint32_t targetWidth = 640;
    uint32_t targetHeight = 480;
};
extern const char kRefusedShaderCode[];

// The device's calls, for UseDeviceCalls.
const DeviceCalls& Calls();
Record& Sent();
Answers& Answer();
// Forgets what was sent; the answers and the shaders' numbering stay.
void Forget();
// Everything back to a fresh recorder's, answers too.
void Reset();

std::vector<Call> CallsOf(CallKind kind);
size_t CountRender(uint32_t state);
// The last render-state call of the state, or null.
const Call* LastRender(uint32_t state);

}  // namespace recording

// The recording device started on a 640 x 480 screen, as graphics start-up leaves a device, with
// what its start sent forgotten; it is the device in use until the test ends.
class StartedRecordingDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_screenSettings = ScreenSettings{};
        ApplyDrawSettingDefaults();
        g_drawSettings.drawTargetWidth = 640;
        g_drawSettings.drawTargetHeight = 480;
        StoreDrawClipRect(0, 0, 640, 480);
        g_deviceBlendOpCapable = 0;
        recording::Reset();
        UseDeviceCalls(&recording::Calls());
        ASSERT_EQ(InitDeviceSettings(640, 480, nullptr), 0);
        FlushVertexBatch();
        recording::Forget();
    }
    void TearDown() override
    {
        FlushVertexBatch();
        UseDeviceCalls(nullptr);
        recording::Forget();
    }
};

// A fresh graphics state under the device's portable back end (device_backend.h), with fresh
// light and shader state and no device in use until the test puts the recording one (300 x 60
// render targets) in place; at the end no memory is left behind.
class PortableDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGraphicsState();
        // The native build has no device back end whose reset the one above would run.
        ResetDeviceBackendState();
        UseRenderBackend(&PortableDeviceBackend());
        ApplyDrawSettingDefaults();
        recording::Reset();
        recording::Answer().targetWidth = 300;
        recording::Answer().targetHeight = 60;
        UseDeviceCalls(nullptr);
        ResetDeviceLightCache();
        blocks_ = GetAllocatorTotals().blockCount;
    }
    void TearDown() override
    {
        UseDeviceCalls(nullptr);
        RemoveAllLights();
        ResetShaderTable();
        g_shaderState = ShaderState{};
        EXPECT_EQ(GetAllocatorTotals().blockCount, blocks_) << "lights left memory behind";
        ResetGraphicsState();
    }

    int32_t blocks_ = 0;
};
