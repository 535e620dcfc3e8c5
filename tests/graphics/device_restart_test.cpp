// A device restart keeps everything the application holds, on every path: device to device,
// device to the software screen, the software screen back to the device, and the restart with
// a mode change. One scene of live objects (a graph, a sub-graph, a blend graph selected
// through the restart, a mask switched on, a font, a shader handle, a graph that is the draw
// target, a graph painted anew, a graph made on the renderer the restart starts from) is drawn
// on Wine's device or the software screen before the restart and again after it: every call
// returns 0 both times, every object draws the pixels it drew before, the caller's camera is
// the one it set, and once everything is destroyed the tracked blocks are back where they
// were before the scene was made.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "quarn/font/font.h"
#include "quarn/graphics/camera.h"
#include "quarn/graphics/d3d9/d3d9_win.h"
#include "quarn/graphics/d3d9/device_graph.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_pack.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/mask.h"
#include "quarn/runtime/runtime.h"
#include "tests/graphics/device_pictures.h"
#include "tests/graphics/screen_fixture.h"

namespace {

constexpr int32_t kW = kSceneWidth;
constexpr int32_t kH = kSceneHeight;

enum class RestartPath { DeviceToDevice, DeviceToSoftware, SoftwareToDevice, ModeChange };

struct PathRow {
    const char* name;
    RestartPath path;
    int32_t endsOnDevice;
};
void PrintTo(const PathRow& row, std::ostream* out) { *out << row.name; }

// Where each object shows on the screen, and how far a pixel may stray when the restart
// changed the renderer (the software kernels weigh a blend graph's cells by 255 of 256, one
// step below the device's, and the device rounds the bright colour's weighing where they cut:
// 2 steps; everything else samples whole texels and copies them).
struct Region {
    const char* object;
    PixelRect area;
    int32_t toleranceAcross;
};
const Region kRegions[] = {
    {"graph", {2, 2, 42, 22}, 0},
    {"sub-graph", {46, 2, 66, 12}, 0},
    {"blend graph", {70, 2, 110, 22}, 2},
    {"graph painted anew", {114, 2, 134, 12}, 0},
    {"graph made on the renderer left", {138, 2, 158, 12}, 0},
    {"font", {2, 26, 42, 50}, 0},
    {"render-target graph", {46, 28, 86, 48}, 0},
    {"mask", {92, 28, 132, 48}, 0},
};

// The application's objects and the pictures its restore routine refills them with.
struct Scene {
    int32_t graph = -1, sub = -1, blend = -1, painted = -1, late = -1, target = -1, font = -1, shader = -1;
    BaseImage graphPicture{}, latePicture{};
    int32_t restores = 0;
};
Scene s_scene;

int32_t RestoreScene()
{
    Scene& c = s_scene;
    ++c.restores;
    RefillGraphFromBaseImage(&c.graphPicture, nullptr, c.graph, 0, 0, 0);
    RefillGraphFromBaseImage(&c.latePicture, nullptr, c.late, 0, 0, 0);
    // The blend graph's pattern in the form the renderer now in use reads.
    BaseImage checker = CheckerPicture(64, 64);
    RefillGraphFromBaseImage(&checker, nullptr, c.blend, 0, 0, 0);
    DiscardBaseImage(&checker);
    return 0;
}

// The scene, from the state the last one (or the restart) left: the first draw goes through
// the blend graph selected before it, tinted by the bright colour set before it. The screen is
// read with the mask off; the scene then leaves the mask on, the blend graph selected, the
// bright colour set and the render-target graph as the draw target, for the restart to keep.
std::vector<uint32_t> DrawTheScene(std::vector<int32_t>* results)
{
    const Scene& c = s_scene;
    auto call = [results](int32_t result) { results->push_back(result); };
    call(SelectDrawTarget(kDrawTargetBackScreen));
    call(SwitchMaskDrawing(0));
    call(WipeDrawScreen(nullptr));
    call(DrawGraphAt(70, 2, c.graph, 0));
    call(StoreBrightChannels(255, 255, 255));
    call(SelectBlendGraph(-1, 0, 0));
    call(DrawGraphAt(2, 2, c.graph, 0));
    call(DrawGraphAt(46, 2, c.sub, 0));
    call(PaintGraphColor(c.painted, 200, 120, 40, 255));
    call(DrawGraphAt(114, 2, c.painted, 0));
    call(DrawGraphAt(138, 2, c.late, 0));
    call(DrawTextWithFont(2, 28, L"W8", PackScreenColor(255, 255, 0), c.font, 0, 0));
    call(SelectDrawTarget(c.target));
    call(PaintGraphColor(c.target, 30, 60, 90, 255));
    call(DrawGraphAt(0, 0, c.late, 0));
    call(DrawGraphAt(20, 10, c.sub, 0));
    call(SelectDrawTarget(kDrawTargetBackScreen));
    call(DrawGraphAt(46, 28, c.target, 0));
    call(SwitchMaskDrawing(1));
    call(DrawGraphAt(92, 28, c.graph, 0));
    call(SwitchMaskDrawing(0));
    const std::vector<uint32_t> screen = ReadBackScreen(0, 0, kW, kH);
    call(SwitchMaskDrawing(1));
    call(SelectBlendGraph(c.blend, 128, 0));
    call(StoreBrightChannels(192, 224, 255));
    call(SelectDrawTarget(c.target));
    return screen;
}

// A camera of the caller's on the draw target: its own eye looking at a point of its own, a
// field of view of its own with its distances, and the picture's centre moved.
void SetCallersCamera()
{
    const Vector3 eye{30.0f, -12.0f, -80.0f};
    const Vector3 target{20.0f, 10.0f, 0.0f};
    const Vector3 up{0.0f, 1.0f, 0.0f};
    Matrix4x4 view;
    BuildEyeViewMatrix(&view, &eye, &target, &up);
    ApplyViewMatrix(&view.m[0][0]);
    SetProjectionFieldOfView(0.7f);
    SetProjectionNearFar(5.0f, 900.0f);
    SetCameraScreenCenter(12.0f, 7.0f);
}

// The device a shader object belongs to, or null (the reference it gives is dropped).
IDirect3DDevice9* DeviceOfShader(int32_t handle)
{
    const ShaderRecord* record = FindShaderRecord(handle);
    IDirect3DDevice9* device = nullptr;
    if (record != nullptr && record->object != nullptr) {
        static_cast<IDirect3DPixelShader9*>(record->object)->GetDevice(&device);
    }
    if (device != nullptr) {
        device->Release();
    }
    return device;
}

// One restart along the path's checked step.
void Restart(RestartPath path)
{
    switch (path) {
    case RestartPath::DeviceToSoftware:
        g_deviceCreationRefused = 1;
        RestartDeviceKeepingMode();
        g_deviceCreationRefused = 0;
        break;
    case RestartPath::ModeChange: RestartGraphicsDevice(1, -1, -1, -1, -1); break;
    default: RestartDeviceKeepingMode(); break;
    }
}

class DeviceRestartTest : public ::testing::TestWithParam<PathRow> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartDeviceScreen(kW, kH, L"device restart test"));
        s_scene = Scene{};
    }
    void TearDown() override
    {
        g_deviceCreationRefused = 0;
        InstallGraphRestoreHandler(nullptr);
        DiscardBaseImage(&s_scene.graphPicture);
        DiscardBaseImage(&s_scene.latePicture);
        ShutDownGraphics();
        EndWindowAndState();
    }
};

TEST_P(DeviceRestartTest, EverythingTheApplicationHoldsIsKept)
{
    const PathRow& row = GetParam();
    Scene& c = s_scene;
    const int32_t baseline = GetAllocatorTotals().blockCount;

    // The scene, made on the device.
    c.graphPicture = CodedPicture(40, 20);
    c.graph = ConvertBaseImageToGraph(&c.graphPicture, nullptr, 0, 0, 0);
    c.sub = CreateSubGraph(8, 4, 20, 10, c.graph);
    c.blend = CheckerBlendGraph(64, 64);
    c.painted = CreateBlankGraph(20, 10);
    g_newGraphSettings.renderTarget = 1;
    c.target = CreateBlankGraph(40, 20);
    g_newGraphSettings.renderTarget = 0;
    c.font = CreateFontToHandle(L"", 16, 6, kFontPlain, -1, -1, 0, -1, -1);
    c.shader = AllocateShaderHandle();
    ShaderRecord* shader = FindShaderRecord(c.shader);
    ASSERT_NE(shader, nullptr);
    shader->kind = 0;
    shader->code = g_shaderPack.pixelCode[kDefaultPixelShaderEntry];
    ASSERT_EQ(CreateShaderObject(shader), 0);
    for (int32_t handle : {c.graph, c.sub, c.blend, c.painted, c.target}) ASSERT_GE(handle, 0);
    ASSERT_GE(c.font, 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    const PixelRect blocked{112, 26, kW, kH};
    ASSERT_EQ(FillMaskScreenArea(&blocked, 1), 0);
    // As every scene leaves them.
    ASSERT_EQ(SelectBlendGraph(c.blend, 128, 0), 0);
    ASSERT_EQ(StoreBrightChannels(192, 224, 255), 0);
    InstallGraphRestoreHandler(RestoreScene);

    if (row.path == RestartPath::SoftwareToDevice) {
        Restart(RestartPath::DeviceToSoftware);
        ASSERT_EQ(g_screenSettings.hardwareActive, 0) << "the fallback did not happen";
    }
    const int32_t startsOnDevice = g_screenSettings.hardwareActive;
    // A fog colour and a graph, set and made on the renderer the checked restart leaves (during
    // the fallback on the way back).
    ASSERT_EQ(SetFogColor(10, 20, 30), 0);
    c.latePicture = CodedPicture(20, 10, 3, 4);
    c.late = ConvertBaseImageToGraph(&c.latePicture, nullptr, 0, 0, 0);
    ASSERT_GE(c.late, 0);

    std::vector<int32_t> results;
    const std::vector<uint32_t> before = DrawTheScene(&results);
    EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0)) << "before the restart";
    auto at = [](const std::vector<uint32_t>& screen, int32_t x, int32_t y) {
        return screen[static_cast<size_t>(y) * kW + x];
    };
    // The scene shows each object, and the mask keeps its blocked half black.
    for (const Region& region : kRegions) {
        int32_t lit = 0;
        for (int32_t y = region.area.top; y < region.area.bottom; ++y) {
            for (int32_t x = region.area.left; x < region.area.right; ++x) lit += at(before, x, y) != 0 ? 1 : 0;
        }
        EXPECT_GT(lit, 40) << region.object << " before the restart";
    }
    EXPECT_EQ(at(before, 120, 35), 0u) << "masked";
    EXPECT_EQ(at(before, 100, 35), at(before, 10, 9)) << "drawn beside the mask";

    SetCallersCamera();
    const CameraState camera = KeepCamera();
    auto* shaderObject = static_cast<IUnknown*>(FindShaderRecord(c.shader)->object);
    if (shaderObject != nullptr) shaderObject->AddRef();
    c.restores = 0;

    Restart(row.path);

    ASSERT_EQ(g_screenSettings.hardwareActive, row.endsOnDevice);
    EXPECT_EQ(c.restores, 1) << "the application's restore routine";
    // Every handle lives, the draw target, the blend graph and the mask as the caller left them.
    for (int32_t handle : {c.graph, c.sub, c.blend, c.painted, c.late, c.target}) {
        EXPECT_EQ(TestGraphHandle(handle), 1) << handle;
    }
    EXPECT_NE(GetFontRecord(c.font), nullptr);
    EXPECT_EQ(GetDrawTarget(), c.target);
    EXPECT_EQ(g_drawSettings.blendGraph, c.blend);
    EXPECT_EQ(g_drawSettings.maskingActive, 1);
    // The shader's object went with the old device; the new device has one made from its code.
    if (shaderObject != nullptr) {
        EXPECT_EQ(shaderObject->Release(), 0u) << "the old device's shader was kept";
    }
    ASSERT_NE(FindShaderRecord(c.shader), nullptr);
    EXPECT_EQ(DeviceOfShader(c.shader), row.endsOnDevice ? g_graphicsDevice.device : nullptr);
    // The caller's camera, its projection made as the caller chose it, on the device too.
    const CameraState now = KeepCamera();
    EXPECT_EQ(std::memcmp(&now, &camera, sizeof now), 0) << "the caller's camera";
    EXPECT_EQ(g_drawSettings.projectionMode, 0);
    if (row.endsOnDevice) {
        D3DMATRIX held{};
        g_graphicsDevice.device->GetTransform(D3DTS_VIEW, &held);
        EXPECT_EQ(std::memcmp(&held, &camera.view, sizeof held), 0) << "the device's view";
        Matrix4x4 projection;
        ComputeDeviceProjection(&projection);
        g_graphicsDevice.device->GetTransform(D3DTS_PROJECTION, &held);
        EXPECT_EQ(std::memcmp(&held, &projection, sizeof held), 0) << "the device's projection";
    }
    // The device holds the draw state's fog colour, however it was set.
    if (row.endsOnDevice) {
        DWORD fog = 0;
        g_graphicsDevice.device->GetRenderState(D3DRS_FOGCOLOR, &fog);
        EXPECT_EQ(fog, g_drawSettings.fogColor);
    }
    // The projection goes on from the caller's field of view.
    SetProjectionNearFar(6.0f, 800.0f);
    EXPECT_NE(std::memcmp(&g_drawSettings.projection, &camera.projection, sizeof camera.projection), 0)
        << "the projection no longer follows its distances";

    results.clear();
    const std::vector<uint32_t> after = DrawTheScene(&results);
    EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0)) << "after the restart";
    const bool across = startsOnDevice != row.endsOnDevice;
    for (const Region& region : kRegions) {
        std::string first;
        EXPECT_EQ(CountDifferences(before, after, across ? region.toleranceAcross : 0, 0, &first, region.area), 0)
            << region.object << ": " << first;
    }

    // Everything destroyed, on the device again: the blocks the scene took are all given back.
    SelectDrawTarget(kDrawTargetBackScreen);
    SelectBlendGraph(-1, 0, 0);
    EndMaskScreen();
    DestroyFontHandle(c.font);
    RemoveShaderHandle(c.shader);
    for (int32_t handle : {c.late, c.target, c.painted, c.blend, c.sub, c.graph}) DestroyGraph(handle);
    if (!row.endsOnDevice) {
        RestartDeviceKeepingMode();
        ASSERT_EQ(g_screenSettings.hardwareActive, 1);
    }
    DiscardBaseImage(&c.graphPicture);
    DiscardBaseImage(&c.latePicture);
    EXPECT_EQ(GetAllocatorTotals().blockCount, baseline);
}

INSTANTIATE_TEST_SUITE_P(Paths, DeviceRestartTest,
                         ::testing::Values(PathRow{"DeviceToDevice", RestartPath::DeviceToDevice, 1},
                                           PathRow{"DeviceToSoftware", RestartPath::DeviceToSoftware, 0},
                                           PathRow{"SoftwareToDevice", RestartPath::SoftwareToDevice, 1},
                                           PathRow{"ModeChange", RestartPath::ModeChange, 1}),
                         [](const ::testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); });

}  // namespace
