// A device restart keeps everything the application holds, on every path: device to device,
// device to the software screen, the software screen back to the device, and the restart with
// a mode change; and the way back from the software screen when the application made a graph
// there that the device cannot hold (its texture budget lowered), which keeps the software
// screen, and every graph with it, saying why in the log. One scene of live objects (a graph, a sub-graph, a blend graph selected
// through the restart, a mask switched on, a font, a shader handle, a graph that is the draw
// target, a graph painted anew, a graph made on the renderer the restart starts from) is drawn
// on Wine's device or the software screen before the restart and again after it: every call
// returns 0 both times, every object draws the pixels it drew before, the caller's camera is
// the one it set, and once everything is destroyed the tracked blocks are back where they
// were before the scene was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "quarn/font/font.h"
#include "quarn/graphics/camera.h"
#include "quarn/graphics/d3d9/d3d9_graph_win.h"
#include "quarn/graphics/d3d9/d3d9_win.h"
#include "quarn/graphics/d3d9/device_graph.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/shader_handles.h"
#include "quarn/graphics/d3d9/shader_pack.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/graphics/mask.h"
#include "quarn/model/model.h"
#include "quarn/runtime/runtime.h"
#include "tests/core/log_capture.h"
#include "tests/graphics/d3d9/device_pictures.h"
#include "tests/graphics/screen_fixture.h"
#include "tests/model/model_creator.h"

namespace {

constexpr int32_t kW = kSceneWidth;
constexpr int32_t kH = kSceneHeight;

enum class RestartPath { DeviceToDevice, DeviceToSoftware, SoftwareToDevice, ModeChange };

struct PathRow {
    const char* name;
    RestartPath path;
    int32_t endsOnDevice;
    int32_t beyondBudget;  // a graph made on the software screen that the device cannot hold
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
    int32_t graph = -1, sub = -1, blend = -1, painted = -1, late = -1, target = -1, font = -1, shader = -1, big = -1;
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

// One restart along the path's checked step: its result.
int32_t Restart(RestartPath path)
{
    switch (path) {
    case RestartPath::DeviceToSoftware: {
        g_deviceCreationRefused = 1;
        const int32_t result = RestartDeviceKeepingMode();
        g_deviceCreationRefused = 0;
        return result;
    }
    case RestartPath::ModeChange: return RestartGraphicsDevice(1, -1, -1, -1, -1);
    default: return RestartDeviceKeepingMode();
    }
}

// The texture budget under which the device holds the scene but not a graph of 1024 x 1024.
constexpr int64_t kSceneTextureBudget = int64_t{4} << 20;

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
        g_deviceTextureBudget = kDeviceTextureBudget;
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
    // The software screen makes what the device's budget then refuses: its picture, read back.
    std::vector<uint32_t> bigPicture;
    if (row.beyondBudget) {
        g_deviceTextureBudget = kSceneTextureBudget;
        c.big = CreateBlankGraph(1024, 1024);
        ASSERT_GE(c.big, 0);
        ASSERT_EQ(PaintGraphColor(c.big, 90, 160, 30, 255), 0);
        ASSERT_EQ(SelectDrawTarget(c.big), 0);
        bigPicture = ReadBackScreen(1000, 1000, 2, 2);
    }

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

    LogCapture log;
    EXPECT_EQ(Restart(row.path), 0) << "nothing was lost";
    EXPECT_EQ(log.Contains(L"デバイスにすべてのグラフィックを作成できないため、ソフトウエア描画を続けます"),
              row.beyondBudget != 0);

    ASSERT_EQ(g_screenSettings.hardwareActive, row.endsOnDevice);
    EXPECT_EQ(c.restores, 1) << "the application's restore routine";
    // Every handle lives, the draw target, the blend graph and the mask as the caller left them.
    for (int32_t handle : {c.graph, c.sub, c.blend, c.painted, c.late, c.target}) {
        EXPECT_EQ(TestGraphHandle(handle), 1) << handle;
    }
    if (row.beyondBudget) {
        EXPECT_EQ(TestGraphHandle(c.big), 1);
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

    // The graph the device could not hold kept its picture.
    if (row.beyondBudget) {
        ASSERT_EQ(SelectDrawTarget(c.big), 0);
        EXPECT_EQ(ReadBackScreen(1000, 1000, 2, 2), bigPicture);
        DestroyGraph(c.big);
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
                         ::testing::Values(PathRow{"DeviceToDevice", RestartPath::DeviceToDevice, 1, 0},
                                           PathRow{"DeviceToSoftware", RestartPath::DeviceToSoftware, 0, 0},
                                           PathRow{"SoftwareToDevice", RestartPath::SoftwareToDevice, 1, 0},
                                           PathRow{"SoftwareToDeviceBeyondItsBudget", RestartPath::SoftwareToDevice, 0,
                                                   1},
                                           PathRow{"ModeChange", RestartPath::ModeChange, 1, 0}),
                         [](const ::testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); });

// The graph handles the log's lines name, in order.
std::vector<int32_t> NamedGraphs(const std::wstring& log)
{
    std::vector<int32_t> named;
    const std::wstring mark = L"グラフィックハンドル ";
    for (size_t at = log.find(mark); at != std::wstring::npos; at = log.find(mark, at + 1)) {
        named.push_back(static_cast<int32_t>(std::wcstoul(log.c_str() + at + mark.size(), nullptr, 16)));
    }
    return named;
}

// Whether the log has a line naming the handle after the words given.
bool NamesHandle(const std::wstring& log, const wchar_t* words, int32_t handle)
{
    wchar_t name[64];
    std::swprintf(name, 64, L"%ls %08x", words, static_cast<uint32_t>(handle));
    return log.find(name) != std::wstring::npos;
}

// A restart that can make no screen at all starts graphics again on the software renderer,
// which takes every graph, font and the mask screen the application held: it names each in the
// log and fails, where it reported success. The graphs it names are the application's only: a
// font's texture cache goes with its font. From either renderer (the device is refused, and
// the new mode's software screen once, as memory for it runs out).
TEST(DeviceRestart, ARestartThatMustStartGraphicsAgainNamesEveryGraphAndFails)
{
    for (const int32_t hardware : {0, 1}) {
        SCOPED_TRACE(hardware ? "from the device" : "from the software renderer");
        ASSERT_NO_FATAL_FAILURE(PrepareSoftwareScreen(kW, kH, L"restart without a screen test"));
        ASSERT_EQ(RequestHardwareRendering(hardware), 0);
        ASSERT_NO_FATAL_FAILURE(StartWindowAndGraphics());
        ASSERT_EQ(g_screenSettings.hardwareActive, hardware);
        const std::vector<int32_t> graphs = {CreateBlankGraph(20, 10), CreateBlankGraph(8, 8)};
        for (int32_t graph : graphs) ASSERT_GE(graph, 0);
        const int32_t fonts[] = {CreateFontToHandle(L"", 16, 6, kFontPlain, -1, -1, 0, -1, -1),
                                 CreateFontToHandle(L"", 16, 6, kFontEdge, -1, -1, 0, -1, -1)};
        for (int32_t font : fonts) ASSERT_GE(font, 0);
        ASSERT_EQ(CreateMaskScreen(), 0);
        // The new mode, 200 x 52 in 32 bits: its screen image's rows are 800 bytes.
        constexpr int32_t kNewW = 200;
        constexpr int32_t kNewH = 52;
        struct Refusal {
            AllocatorDebugSettings* debug;
            std::wstring log;
        } refusal{GetAllocatorDebugSettings(), L""};
        refusal.debug->failSize = kNewW * 4 * kNewH;
        SetLogCapture(
            [](const wchar_t* text, void* user) {
                auto* r = static_cast<Refusal*>(user);
                r->log += text;
                if (std::wstring(text).find(L"プライマリサーフェス用の MEMIMG の作成に失敗しました") !=
                    std::wstring::npos) {
                    r->debug->failSize = 0;
                }
            },
            &refusal);
        g_deviceCreationRefused = 1;
        const int32_t result = RestartGraphicsDevice(1, kNewW, kNewH, -1, -1);
        g_deviceCreationRefused = 0;
        SetLogCapture(nullptr, nullptr);
        refusal.debug->failSize = 0;
        EXPECT_EQ(result, -1);
        EXPECT_EQ(g_screenSettings.started, 1);
        EXPECT_EQ(g_screenSettings.hardwareActive, 0);
        EXPECT_NE(refusal.log.find(L"プライマリサーフェス用の MEMIMG の作成に失敗しました"), std::wstring::npos)
            << "the new screen was not refused";
        for (int32_t graph : graphs) {
            EXPECT_EQ(TestGraphHandle(graph), 0);
            EXPECT_TRUE(NamesHandle(refusal.log, L"グラフィックハンドル", graph)) << "no line for a graph lost";
        }
        for (int32_t font : fonts) {
            EXPECT_EQ(IsFontHandleValid(font), 0);
            EXPECT_TRUE(NamesHandle(refusal.log, L"フォントハンドル", font)) << "no line for a font lost";
        }
        EXPECT_EQ(g_maskScreen.exists, 0);
        EXPECT_NE(refusal.log.find(L"マスクスクリーンは失われます"), std::wstring::npos) << "no line for the mask";
        for (int32_t named : NamedGraphs(refusal.log)) {
            EXPECT_NE(std::find(graphs.begin(), graphs.end(), named), graphs.end())
                << std::hex << named << " is named, a graph the application did not make";
        }
        ShutDownGraphics();
        EndWindowAndState();
    }
}

// A mask screen follows a restart with a mode change to a larger screen, on both renderers:
// its bytes take the new screen's size, the old ones kept where the two overlap, and masked
// drawing reaches the whole new screen, held off where the old bytes block. Asking for the mask
// screen again keeps them.
class MaskModeChangeTest : public ::testing::TestWithParam<int32_t> {
protected:
    void TearDown() override
    {
        ShutDownGraphics();
        EndWindowAndState();
    }
};

TEST_P(MaskModeChangeTest, AMaskFollowsAModeChangeToAnotherSize)
{
    const int32_t hardware = GetParam();
    ASSERT_NO_FATAL_FAILURE(PrepareSoftwareScreen(kW, kH, L"mask mode change test"));
    ASSERT_EQ(RequestHardwareRendering(hardware), 0);
    ASSERT_NO_FATAL_FAILURE(StartWindowAndGraphics());
    ASSERT_EQ(g_screenSettings.hardwareActive, hardware);
    ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
    ASSERT_EQ(CreateMaskScreen(), 0);
    ASSERT_EQ(SwitchMaskDrawing(1), 0);
    // Blocked up to the old screen's right edge.
    const PixelRect blocked{100, 10, kW, 40};
    ASSERT_EQ(FillMaskScreenArea(&blocked, 1), 0);

    constexpr int32_t kNewW = 320;
    constexpr int32_t kNewH = 200;
    ASSERT_EQ(RestartGraphicsDevice(1, kNewW, kNewH, -1, -1), 0);
    ASSERT_EQ(g_screenSettings.hardwareActive, hardware);
    EXPECT_EQ(g_maskScreen.width, kNewW);
    EXPECT_EQ(g_maskScreen.height, kNewH);
    ASSERT_EQ(g_drawSettings.maskingActive, 1);
    BaseImage white{};
    ASSERT_EQ(AllocXrgbBaseImage(8, 8, &white), 0);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 8; ++x) WriteBaseImagePixel(&white, x, y, 255, 255, 255, 255);
    }
    const int32_t sprite = ConvertBaseImageToGraph(&white, nullptr, 0, 0, 0);
    DiscardBaseImage(&white);
    ASSERT_GE(sprite, 0);
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "the mask screen asked for again" : "after the restart");
        if (again) {
            ASSERT_EQ(CreateMaskScreen(), 0);
            ASSERT_EQ(SwitchMaskDrawing(1), 0);
        }
        ASSERT_EQ(WipeDrawScreen(nullptr), 0);
        ASSERT_EQ(DrawGraphStretched(0, 0, kNewW, kNewH, sprite, 0), 0);
        ASSERT_EQ(SwitchMaskDrawing(0), 0);
        const std::vector<uint32_t> screen = ReadBackScreen(0, 0, kNewW, kNewH);
        int32_t wrong = 0;
        std::string first;
        for (int32_t y = 0; y < kNewH; ++y) {
            for (int32_t x = 0; x < kNewW; ++x) {
                const bool held = x >= blocked.left && x < blocked.right && y >= blocked.top && y < blocked.bottom;
                const uint32_t expected = held ? 0u : 0xFFFFFFu;
                const uint32_t got = screen[static_cast<size_t>(y) * kNewW + x];
                if (got != expected && wrong++ == 0) {
                    first = "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << first;
    }
    EndMaskScreen();
    DestroyGraph(sprite);
}

INSTANTIATE_TEST_SUITE_P(Renderers, MaskModeChangeTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return std::string(info.param ? "Device" : "Software");
                         });

// A restart is all or none for everything it makes again: the graphs' images, the fonts' glyph
// caches (a texture's graph or a block of memory, whichever the renderer the restart ends on
// draws from), the models' textures and the mask screen. One table of the kinds of object the
// application holds, alone on the screen (the standard font goes), by every way a restart
// happens, each where the device's texture budget holds exactly what the restart makes on it,
// and one byte short of it, so that the last texture the restart makes, the object's own, is
// refused. Every restart returns 0, and either ends where the way leads with everything made
// again, or stays on the software renderer with its line; every handle lives and every object
// draws what it drew before.
enum class Kind { Graph, Font, EdgeFont, ModelTexture, Mask };
enum class Way { ActivationAfterLoss, FallbackToSoftware, BackToDevice, ModeChange, ModeChangeBackToDevice };

struct KindRow {
    const char* name;
    Kind kind;
};
struct WayRow {
    const char* name;
    Way way;
    int32_t startsOnDevice;
    int32_t endsOnDevice;
};
void PrintTo(const KindRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const WayRow& row, std::ostream* out) { *out << row.name; }
const KindRow kKinds[] = {{"Graph", Kind::Graph},
                          {"Font", Kind::Font},
                          {"EdgeFont", Kind::EdgeFont},
                          {"ModelTexture", Kind::ModelTexture},
                          {"Mask", Kind::Mask}};
const WayRow kWays[] = {
    {"ActivationAfterLoss", Way::ActivationAfterLoss, 1, 1},
    {"FallbackToSoftware", Way::FallbackToSoftware, 1, 0},
    {"BackToDevice", Way::BackToDevice, 0, 1},
    {"ModeChange", Way::ModeChange, 1, 1},
    {"ModeChangeBackToDevice", Way::ModeChangeBackToDevice, 0, 1},
};

// The mode a mode change goes to, larger than the scene's screen.
constexpr int32_t kChangedW = 200;
constexpr int32_t kChangedH = 80;

// The object of a row and what it is drawn from: a graph refilled by the application's restore
// routine (also the sprite drawn under the mask), a font, or a model base's texture, which the
// model registry refills from the base's picture.
struct TableObjects {
    int32_t graph = -1, font = -1, texture = -1, base = -1;
    BaseImage picture{};
};
TableObjects s_objects;

int32_t RefillTableGraph()
{
    RefillGraphFromBaseImage(&s_objects.picture, nullptr, s_objects.graph, 0, 0, 0);
    return 0;
}

uint32_t TexturePixel(int32_t x, int32_t y)
{
    return 0xFF000000u | static_cast<uint32_t>(40 + 9 * x) << 16 | static_cast<uint32_t>(200 - 7 * y) << 8 | 0x33u;
}

// The restart of the way, as the window's activation, a failed device or a mode change makes
// it: its result.
int32_t RunWay(Way way)
{
    switch (way) {
    case Way::ActivationAfterLoss: LoseTheDevice(); return RestartDeviceKeepingMode();
    case Way::FallbackToSoftware: return Restart(RestartPath::DeviceToSoftware);
    case Way::BackToDevice: return RestartDeviceKeepingMode();
    default: return RestartGraphicsDevice(1, kChangedW, kChangedH, -1, -1);
    }
}

// Brings graphics to where the way starts: the scene's mode, on the device or on the software
// renderer it falls back to.
void GoToStart(const WayRow& way)
{
    if (g_screenSettings.hardwareActive == way.startsOnDevice && ScreenWidth() == kW && ScreenHeight() == kH) {
        return;
    }
    g_deviceCreationRefused = way.startsOnDevice ? 0 : 1;
    const int32_t result = RestartGraphicsDevice(1, kW, kH, -1, -1);
    g_deviceCreationRefused = 0;
    ASSERT_EQ(result, 0);
    ASSERT_EQ(g_screenSettings.hardwareActive, way.startsOnDevice);
}

// A model base with one texture, whose graph is the coded texture picture: the graph's handle
// and the base's.
void MakeModelTexture(int32_t* texture, int32_t* base)
{
    const std::vector<uint8_t> tga = MakeTestTga(16, 16, TexturePixel);
    BaseImage decoded{};
    ASSERT_EQ(DecodeImageToBaseImage(nullptr, tga.data(), static_cast<int32_t>(tga.size()), 1, &decoded, 0), 0);
    *texture = ConvertBaseImageToGraph(&decoded, nullptr, 0, 0, 0);
    DiscardBaseImage(&decoded);
    ASSERT_GE(*texture, 0);
    *base = CreateTestBase({}, {TestTextureShape{tga, {}, 0, 0.0f, *texture}});
    ASSERT_GE(*base, 0);
}

void MakeObject(Kind kind)
{
    TableObjects& o = s_objects;
    if (o.picture.pixels == nullptr) o.picture = CodedPicture(40, 20);
    switch (kind) {
    case Kind::Font:
    case Kind::EdgeFont:
        o.font = CreateFontToHandle(L"", 16, 6, kind == Kind::Font ? kFontPlain : kFontEdge, -1, -1, 0, -1, -1);
        ASSERT_GE(o.font, 0);
        break;
    case Kind::ModelTexture: ASSERT_NO_FATAL_FAILURE(MakeModelTexture(&o.texture, &o.base)); break;
    case Kind::Mask: {
        o.graph = ConvertBaseImageToGraph(&o.picture, nullptr, 0, 0, 0);
        ASSERT_GE(o.graph, 0);
        ASSERT_EQ(CreateMaskScreen(), 0);
        const PixelRect blocked{20, 0, kW, kH};
        ASSERT_EQ(FillMaskScreenArea(&blocked, 1), 0);
        ASSERT_EQ(SwitchMaskDrawing(1), 0);
        break;
    }
    default:
        o.graph = ConvertBaseImageToGraph(&o.picture, nullptr, 0, 0, 0);
        ASSERT_GE(o.graph, 0);
        break;
    }
}

// Whether the object's handles and state are all there.
bool ObjectLives(Kind kind)
{
    const TableObjects& o = s_objects;
    switch (kind) {
    case Kind::Font:
    case Kind::EdgeFont: return IsFontHandleValid(o.font) == 1;
    case Kind::ModelTexture: return TestGraphHandle(o.texture) == 1 && FindModelBase(o.base) != nullptr;
    case Kind::Mask:
        return TestGraphHandle(o.graph) == 1 && g_maskScreen.exists == 1 && g_drawSettings.maskingActive == 1;
    default: return TestGraphHandle(o.graph) == 1;
    }
}

// The screen with the object drawn on it, each call's result in results.
std::vector<uint32_t> DrawObject(Kind kind, std::vector<int32_t>* results)
{
    const TableObjects& o = s_objects;
    results->push_back(WipeDrawScreen(nullptr));
    switch (kind) {
    case Kind::Font:
    case Kind::EdgeFont:
        results->push_back(
            DrawTextWithFont(2, 2, L"W8", PackScreenColor(255, 255, 0), o.font, PackScreenColor(0, 0, 255), 0));
        break;
    case Kind::ModelTexture: results->push_back(DrawGraphAt(2, 2, o.texture, 0)); break;
    default: results->push_back(DrawGraphAt(2, 2, o.graph, 0)); break;
    }
    // The screen is read with the mask off (under it, a read gives the work surface).
    const bool masked = g_drawSettings.maskingActive != 0;
    if (masked) results->push_back(SwitchMaskDrawing(0));
    std::vector<uint32_t> screen = ReadBackScreen(0, 0, kW, kH);
    if (masked) results->push_back(SwitchMaskDrawing(1));
    return screen;
}

using KindWay = std::tuple<KindRow, WayRow>;

// How often the memory test goes to the software renderer and back: a leak shows at the
// second return already.
constexpr int32_t kAlternatingPairs = 4;

// The device's screen with nothing of the application's on it (the standard font goes: its
// cache would be made beside the row's object), the model registry started and the
// application's restore routine installed; on a device that can be lost when asked (a 9Ex
// device cannot).
void StartTableScreen(int32_t losable)
{
    g_direct3DExRefused = losable;
    ASSERT_NO_FATAL_FAILURE(StartDeviceScreen(kW, kH, L"restart all or none test"));
    DestroyFontHandle(GetStandardFontHandle());
    ASSERT_EQ(StartModelSystem(), 0);
    s_objects = TableObjects{};
    InstallGraphRestoreHandler(RefillTableGraph);
}

void EndTableScreen()
{
    g_deviceCreationRefused = 0;
    g_deviceTextureBudget = kDeviceTextureBudget;
    InstallGraphRestoreHandler(nullptr);
    EndMaskScreen();
    ShutDownModelSystem();
    DiscardBaseImage(&s_objects.picture);
    ShutDownGraphics();
    EndWindowAndState();
    g_direct3DExRefused = 0;
}

class RestartAllOrNoneTest : public ::testing::TestWithParam<KindWay> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartTableScreen(std::get<1>(GetParam()).way == Way::ActivationAfterLoss ? 1 : 0));
    }
    void TearDown() override { EndTableScreen(); }
};

class RestartMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartTableScreen(0)); }
    void TearDown() override { EndTableScreen(); }
};

TEST_P(RestartAllOrNoneTest, EverythingIsMadeAgainOrTheSoftwareRendererKeepsIt)
{
    const KindRow& kind = std::get<0>(GetParam());
    const WayRow& way = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(GoToStart(way));
    ASSERT_NO_FATAL_FAILURE(MakeObject(kind.kind));
    std::vector<int32_t> results;
    const std::vector<uint32_t> before = DrawObject(kind.kind, &results);
    ASSERT_EQ(results, std::vector<int32_t>(results.size(), 0)) << "before the restart";

    // What the device holds once the restart made everything on it.
    int64_t need = 0;
    if (way.endsOnDevice) {
        ASSERT_EQ(RunWay(way.way), 0);
        ASSERT_EQ(g_screenSettings.hardwareActive, 1);
        need = HeldDeviceTextureBytes();
        ASSERT_GT(need, 0);
        ASSERT_NO_FATAL_FAILURE(GoToStart(way));
    }
    struct Edge {
        const char* name;
        int64_t budget;
        int32_t refused;
    };
    std::vector<Edge> edges = {{"the budget holds exactly everything", need, 0},
                               {"the budget one texture short", need - 1, 1}};
    if (!way.endsOnDevice) edges = {{"no device", kDeviceTextureBudget, 0}};
    for (const Edge& edge : edges) {
        SCOPED_TRACE(edge.name);
        ASSERT_NO_FATAL_FAILURE(GoToStart(way));
        LogCapture log;
        g_deviceTextureBudget = edge.budget;
        const int32_t result = RunWay(way.way);
        g_deviceTextureBudget = kDeviceTextureBudget;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(g_screenSettings.hardwareActive, edge.refused ? 0 : way.endsOnDevice);
        EXPECT_EQ(log.Contains(L"デバイスにすべてのグラフィックを作成できないため、ソフトウエア描画を続けます"),
                  edge.refused != 0);
        ASSERT_TRUE(ObjectLives(kind.kind)) << "a handle or the mask was lost";
        results.clear();
        const std::vector<uint32_t> after = DrawObject(kind.kind, &results);
        EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0)) << "after the restart";
        std::string first;
        EXPECT_EQ(CountDifferences(before, after, 0, 0, &first), 0) << first;
    }
}

// Restarts to the software renderer and back, alternating, with every kind of object alive,
// keep the memory flat: after each return to the device the tracked blocks and the textures the
// device holds are what they were after the first.
TEST_F(RestartMemoryTest, AlternatingRestartsKeepTheMemoryFlat)
{
    for (const KindRow& kind : kKinds) ASSERT_NO_FATAL_FAILURE(MakeObject(kind.kind));
    g_newGraphSettings.renderTarget = 1;
    const int32_t target = CreateBlankGraph(40, 20);
    g_newGraphSettings.renderTarget = 0;
    const int32_t sub = CreateSubGraph(4, 4, 10, 10, s_objects.graph);
    ASSERT_GE(target, 0);
    ASSERT_GE(sub, 0);
    int32_t blocks = 0;
    int64_t textures = 0;
    for (int32_t pair = 0; pair < kAlternatingPairs; ++pair) {
        SCOPED_TRACE(testing::Message() << "pair " << pair);
        ASSERT_EQ(RunWay(Way::FallbackToSoftware), 0);
        ASSERT_EQ(g_screenSettings.hardwareActive, 0);
        ASSERT_EQ(RunWay(Way::BackToDevice), 0);
        ASSERT_EQ(g_screenSettings.hardwareActive, 1);
        for (const KindRow& kind : kKinds) EXPECT_TRUE(ObjectLives(kind.kind)) << kind.name;
        if (pair == 0) {
            blocks = GetAllocatorTotals().blockCount;
            textures = HeldDeviceTextureBytes();
        }
        EXPECT_EQ(GetAllocatorTotals().blockCount, blocks);
        EXPECT_EQ(HeldDeviceTextureBytes(), textures);
    }
    DestroyGraph(sub);
    DestroyGraph(target);
}

// A restart to the software renderer gives each font a memory glyph cache there and lets the
// graph of its texture cache go with the device, rather than make that graph again there only
// to drop it: memory for a picture of that graph's size, refused on the software renderer,
// costs the restart nothing. It returns 0, the font draws what it drew, no graph is left, and
// no line names the font's graph as one of the application's that was lost.
TEST(RestartToSoftware, AFontsTextureCacheIsNotMadeAgainThere)
{
    for (const int32_t kind : {kFontPlain, kFontEdge}) {
        SCOPED_TRACE(kind == kFontPlain ? "plain font" : "edge font");
        ASSERT_NO_FATAL_FAILURE(StartTableScreen(0));
        ASSERT_NO_FATAL_FAILURE(MakeObject(kind == kFontPlain ? Kind::Font : Kind::EdgeFont));
        const int32_t font = s_objects.font;
        std::vector<int32_t> results;
        const std::vector<uint32_t> before = DrawObject(Kind::Font, &results);
        ASSERT_EQ(results, std::vector<int32_t>(results.size(), 0)) << "before the restart";
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_EQ(QueryGraphSize(GetFontRecord(font)->cacheGraph, &width, &height), 0);
        AllocatorDebugSettings* debug = GetAllocatorDebugSettings();
        debug->failSize = width * 4 * height;  // its picture on the 32-bit software screen
        LogCapture log;
        const int32_t result = RunWay(Way::FallbackToSoftware);
        debug->failSize = 0;
        EXPECT_EQ(result, 0);
        ASSERT_EQ(g_screenSettings.hardwareActive, 0);
        ASSERT_EQ(IsFontHandleValid(font), 1);
        EXPECT_EQ(GetFontRecord(font)->textureCache, 0);
        EXPECT_NE(GetFontRecord(font)->memoryCache, nullptr);
        EXPECT_EQ(GraphTable()->liveCount, 0) << "a graph of the font's is left";
        EXPECT_EQ(NamedGraphs(log.Joined()), std::vector<int32_t>{});
        results.clear();
        const std::vector<uint32_t> after = DrawObject(Kind::Font, &results);
        EXPECT_EQ(results, std::vector<int32_t>(results.size(), 0)) << "after the restart";
        std::string first;
        EXPECT_EQ(CountDifferences(before, after, 0, 0, &first), 0) << first;
        EndTableScreen();
    }
}

// Every allocation a restart makes is refused in turn, with every kind of object alive: the
// tracked allocator's countdown, set just before the restart, fails its first allocation, then
// its second, and so on until the restart makes fewer than the count (the software screen, the
// images, glyph caches and mask made ahead on the device, the fonts' memory caches, the graphs
// moved, the mask screen built, the graphs' and models' pictures refilled). Whatever is refused, graphics
// end whole on some renderer (a new graph is made, drawn and read back), and each object the
// application holds is either kept (its handle lives and it draws what it drew before, a
// graph whose picture the application's restore routine could give again) or named in the log
// by a restart that returns -1 (a model texture keeps its handle, empty, when its picture
// could not be given again). The only graphs named are the application's, and once the scene
// is destroyed every block it and the restart took is given back.
enum SweepPart { kPartGraph, kPartSub, kPartTexture, kPartFont, kPartEdgeFont, kPartMask, kPartCount };
const char* const kPartNames[kPartCount] = {"graph", "sub-graph", "model texture", "font", "edge font", "mask"};
const PixelRect kPartAreas[kPartCount] = {{2, 2, 42, 22},  {46, 2, 66, 12},  {70, 2, 86, 18},
                                          {2, 26, 42, 50}, {46, 26, 86, 50}, {92, 26, 132, 50}};

struct SweepScene {
    int32_t graph = -1, sub = -1, texture = -1, base = -1;
    int32_t fonts[2] = {-1, -1};
    int32_t refillFailed = 0;  // the application's restore routine could not give its picture again
    BaseImage picture{};
};
SweepScene s_sweep;

int32_t RefillSweepGraph()
{
    if (RefillGraphFromBaseImage(&s_sweep.picture, nullptr, s_sweep.graph, 0, 0, 0) != 0) s_sweep.refillFailed = 1;
    return 0;
}

void MakeSweepScene()
{
    SweepScene& c = s_sweep;
    c.picture = CodedPicture(40, 20);
    c.graph = ConvertBaseImageToGraph(&c.picture, nullptr, 0, 0, 0);
    ASSERT_GE(c.graph, 0);
    c.sub = CreateSubGraph(8, 4, 20, 10, c.graph);
    ASSERT_GE(c.sub, 0);
    c.fonts[0] = CreateFontToHandle(L"", 16, 6, kFontPlain, -1, -1, 0, -1, -1);
    c.fonts[1] = CreateFontToHandle(L"", 16, 6, kFontEdge, -1, -1, 0, -1, -1);
    ASSERT_GE(c.fonts[0], 0);
    ASSERT_GE(c.fonts[1], 0);
    ASSERT_NO_FATAL_FAILURE(MakeModelTexture(&c.texture, &c.base));
    ASSERT_EQ(CreateMaskScreen(), 0);
    const PixelRect blocked{112, 26, kW, kH};
    ASSERT_EQ(FillMaskScreenArea(&blocked, 1), 0);
    ASSERT_EQ(SwitchMaskDrawing(1), 0);
    InstallGraphRestoreHandler(RefillSweepGraph);
}

// The scene, each part's draws' result in results (0 when all gave 0), the screen read with
// the mask off; the mask is left on where it lives, as the application keeps it.
std::vector<uint32_t> DrawSweepScene(int32_t results[kPartCount])
{
    const SweepScene& c = s_sweep;
    const bool mask = g_maskScreen.exists != 0;
    if (mask) SwitchMaskDrawing(0);
    WipeDrawScreen(nullptr);
    const uint32_t yellow = PackScreenColor(255, 255, 0);
    results[kPartGraph] = DrawGraphAt(2, 2, c.graph, 0);
    results[kPartSub] = DrawGraphAt(46, 2, c.sub, 0);
    results[kPartTexture] = DrawGraphAt(70, 2, c.texture, 0);
    results[kPartFont] = DrawTextWithFont(2, 28, L"W8", yellow, c.fonts[0], 0, 0);
    results[kPartEdgeFont] = DrawTextWithFont(46, 28, L"W8", yellow, c.fonts[1], PackScreenColor(0, 0, 255), 0);
    results[kPartMask] = mask ? 0 : -1;
    if (mask && SwitchMaskDrawing(1) != 0) results[kPartMask] = -1;
    if (DrawGraphAt(92, 28, c.graph, 0) != 0) results[kPartMask] = -1;
    if (mask && SwitchMaskDrawing(0) != 0) results[kPartMask] = -1;
    std::vector<uint32_t> screen = ReadBackScreen(0, 0, kW, kH);
    if (mask) SwitchMaskDrawing(1);
    return screen;
}

// Whether a part is whole: its handles live (the mask: the mask screen, on, and the graph it
// is drawn with).
bool PartLives(int32_t part)
{
    const SweepScene& c = s_sweep;
    switch (part) {
    case kPartGraph: return TestGraphHandle(c.graph) == 1;
    case kPartSub: return TestGraphHandle(c.sub) == 1;
    case kPartTexture: return TestGraphHandle(c.texture) == 1 && FindModelBase(c.base) != nullptr;
    case kPartFont: return IsFontHandleValid(c.fonts[0]) == 1;
    case kPartEdgeFont: return IsFontHandleValid(c.fonts[1]) == 1;
    default: return g_maskScreen.exists == 1 && g_drawSettings.maskingActive == 1 && TestGraphHandle(c.graph) == 1;
    }
}

// Whether the log says a part was lost (the mask's part, where the mask screen went).
bool PartNamed(int32_t part, const std::wstring& log)
{
    const SweepScene& c = s_sweep;
    switch (part) {
    case kPartGraph: return NamesHandle(log, L"グラフィックハンドル", c.graph);
    case kPartSub: return NamesHandle(log, L"グラフィックハンドル", c.sub);
    case kPartTexture: return NamesHandle(log, L"グラフィックハンドル", c.texture);
    case kPartFont: return NamesHandle(log, L"フォントハンドル", c.fonts[0]);
    case kPartEdgeFont: return NamesHandle(log, L"フォントハンドル", c.fonts[1]);
    default:
        return g_maskScreen.exists == 0 ? log.find(L"マスクスクリーン") != std::wstring::npos
                                        : NamesHandle(log, L"グラフィックハンドル", c.graph);
    }
}

// Whether a part's picture must be the one it had: a graph's comes from the application's
// restore routine, which may have been refused the memory to give it.
bool PartPictureKept(int32_t part)
{
    const bool fromRoutine = part == kPartGraph || part == kPartSub || part == kPartMask;
    return !(fromRoutine && s_sweep.refillFailed);
}

// The restart of the way with the allocation of the count refused (none when the restart makes
// fewer): its result, and whether one was refused.
int32_t RunWayRefusing(Way way, int32_t count, bool* refused)
{
    AllocatorDebugSettings* debug = GetAllocatorDebugSettings();
    debug->failOnward = 0;
    debug->failCountdown = count;
    const int32_t result = RunWay(way);
    *refused = debug->failCountdown == 0;
    debug->failCountdown = 0;
    return result;
}

// The scene's objects destroyed, as the application ends them, back to the screen alone.
void DestroySweepScene()
{
    SweepScene& c = s_sweep;
    EndMaskScreen();
    for (int32_t font : c.fonts) DestroyFontHandle(font);
    DeleteModelBase(c.base);
    for (int32_t graph : {c.sub, c.graph, c.texture}) DestroyGraph(graph);
    DiscardBaseImage(&c.picture);
    c = SweepScene{};
}

class RestartFaultSweepTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartTableScreen(0)); }
    void TearDown() override
    {
        GetAllocatorDebugSettings()->failCountdown = 0;
        DestroySweepScene();
        EndTableScreen();
    }
};

// More allocations than any restart makes: the sweep has ended long before.
constexpr int32_t kMostSweptAllocations = 3000;

// The restart swept is the fallback to the software renderer, the way that makes the most
// there (its screen, the fonts' memory caches, the mask's work image, every graph's image) and
// that ends on software whatever is refused; the device's side, where what a restart makes
// ahead is refused, is the restart table's budget one texture short. Each refusal costs a
// device started again under an emulator, so the sweep keeps to this one way.
TEST_F(RestartFaultSweepTest, EachObjectIsKeptOrNamedWhateverAllocationIsRefused)
{
    const WayRow& way = kWays[1];
    ASSERT_EQ(way.way, Way::FallbackToSoftware);
    // The screen is kept from one refusal to the next (a device started and ended for each
    // would take minutes under an emulator): each starts where the way starts, with the blocks
    // the one before started with.
    int32_t blocks = -1;
    bool startedAgain = false;
    bool lost[kPartCount] = {};
    bool maskRefused = false;
    bool refused = true;
    for (int32_t count = 1; refused; ++count) {
        ASSERT_LT(count, kMostSweptAllocations);
        SCOPED_TRACE(testing::Message() << "allocation " << count << " refused");
        ASSERT_NO_FATAL_FAILURE(GoToStart(way));
        // (The first restart leaves what a start does not, and graphics started again hold
        // less, so the count is taken anew after either.)
        if (count == 1 || startedAgain) {
            blocks = -1;
        } else if (blocks < 0) {
            blocks = GetAllocatorTotals().blockCount;
        } else {
            EXPECT_EQ(GetAllocatorTotals().blockCount, blocks) << "blocks kept from the refusal before";
        }
        s_sweep = SweepScene{};
        ASSERT_NO_FATAL_FAILURE(MakeSweepScene());
        int32_t results[kPartCount];
        const std::vector<uint32_t> before = DrawSweepScene(results);
        ASSERT_EQ(std::vector<int32_t>(results, results + kPartCount), std::vector<int32_t>(kPartCount, 0))
            << "before the restart";

        LogCapture log;
        const int32_t result = RunWayRefusing(way.way, count, &refused);
        const std::wstring said = log.Joined();
        startedAgain = said.find(L"グラフィックスを始め直すため") != std::wstring::npos;
        maskRefused |= said.find(L"マスクスクリーンを作り直せなかった") != std::wstring::npos;

        // Graphics are whole on the renderer the restart ended on.
        ASSERT_EQ(g_screenSettings.started, 1);
        ASSERT_EQ(g_screenSettings.hardwareActive, CurrentRenderDevice() != nullptr ? 1 : 0);
        const int32_t probe = CreateBlankGraph(4, 4);
        ASSERT_GE(probe, 0);
        const bool mask = g_maskScreen.exists != 0;
        if (mask) {
            ASSERT_EQ(SwitchMaskDrawing(0), 0);
        }
        ASSERT_EQ(SelectDrawTarget(kDrawTargetBackScreen), 0);
        ASSERT_EQ(PaintGraphColor(probe, 250, 10, 20, 255), 0);
        ASSERT_EQ(WipeDrawScreen(nullptr), 0);
        ASSERT_EQ(DrawGraphAt(150, 50, probe, 0), 0);
        EXPECT_EQ(ReadBackScreen(151, 51, 1, 1), std::vector<uint32_t>{0xFA0A14u}) << "the screen draws no more";
        DestroyGraph(probe);
        if (mask) SwitchMaskDrawing(1);

        // Each part kept with its picture, or named by a restart that failed; no graph named but
        // the application's.
        const std::vector<uint32_t> after = DrawSweepScene(results);
        for (int32_t part = 0; part < kPartCount; ++part) {
            SCOPED_TRACE(kPartNames[part]);
            const bool named = PartNamed(part, said);
            if (!PartLives(part)) {
                lost[part] = true;
                EXPECT_EQ(result, -1) << "lost while the restart succeeded";
                EXPECT_TRUE(named) << "lost without a line";
                continue;
            }
            EXPECT_EQ(results[part], 0) << "kept, and it does not draw";
            std::string first;
            if (PartPictureKept(part) && !(named && result == -1)) {
                EXPECT_EQ(CountDifferences(before, after, 0, 0, &first, kPartAreas[part]), 0) << first;
            }
        }
        const int32_t graphs[] = {s_sweep.graph, s_sweep.sub, s_sweep.texture};
        for (int32_t named : NamedGraphs(said)) {
            EXPECT_NE(std::find(std::begin(graphs), std::end(graphs), named), std::end(graphs))
                << std::hex << named << " is named, a graph the application did not make";
        }
        DestroySweepScene();
        if (HasFailure()) break;  // one refusal's faults are enough to read
    }
    // The sweep reached what the software renderer makes again: each font's memory cache and
    // the mask screen's work image were refused once, and named.
    for (const int32_t part : {kPartFont, kPartEdgeFont}) {
        EXPECT_TRUE(lost[part]) << kPartNames[part] << " never refused on the software renderer";
    }
    EXPECT_TRUE(maskRefused) << "the mask screen never refused on the software renderer";
}

INSTANTIATE_TEST_SUITE_P(KindsByWays, RestartAllOrNoneTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kWays)),
                         [](const ::testing::TestParamInfo<KindWay>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
