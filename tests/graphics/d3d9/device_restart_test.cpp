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

#include <cstring>
#include <cwchar>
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

// A restart that can make no screen at all starts graphics again on the software renderer,
// which takes every graph and font the application held: it names each in the log and fails,
// where it reported success. (The new mode's screen is refused once, as memory for it runs out.)
TEST(DeviceRestart, ARestartThatMustStartGraphicsAgainNamesEveryGraphAndFails)
{
    ASSERT_NO_FATAL_FAILURE(PrepareSoftwareScreen(kW, kH, L"restart without a screen test"));
    ASSERT_NO_FATAL_FAILURE(StartWindowAndGraphics());
    const int32_t graphs[] = {CreateBlankGraph(20, 10), CreateBlankGraph(8, 8)};
    for (int32_t graph : graphs) ASSERT_GE(graph, 0);
    const int32_t font = CreateFontToHandle(L"", 16, 6, kFontPlain, -1, -1, 0, -1, -1);
    ASSERT_GE(font, 0);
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
    const int32_t result = RestartGraphicsDevice(1, kNewW, kNewH, -1, -1);
    SetLogCapture(nullptr, nullptr);
    refusal.debug->failSize = 0;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_screenSettings.started, 1);
    for (int32_t graph : graphs) {
        EXPECT_EQ(TestGraphHandle(graph), 0);
        wchar_t line[96];
        std::swprintf(line, 96, L"グラフィックハンドル %08x は失われます", static_cast<uint32_t>(graph));
        EXPECT_NE(refusal.log.find(line), std::wstring::npos) << "no line for a graph lost";
    }
    wchar_t line[96];
    std::swprintf(line, 96, L"フォントハンドル %08x は失われます", static_cast<uint32_t>(font));
    EXPECT_NE(refusal.log.find(line), std::wstring::npos) << "no line for a font lost";
    ShutDownGraphics();
    EndWindowAndState();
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

// Loses the device as a driver does: a reset refused while a default-pool texture lives.
void LoseTheDevice()
{
    IDirect3DDevice9* device = g_graphicsDevice.device;
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* held = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &held, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS parameters{};
    g_graphicsDevice.swapChain->GetPresentParameters(&parameters);
    EXPECT_NE(device->Reset(&parameters), D3D_OK);
    held->Release();
    ASSERT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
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
    case Kind::ModelTexture: {
        const std::vector<uint8_t> tga = MakeTestTga(16, 16, TexturePixel);
        BaseImage decoded{};
        ASSERT_EQ(DecodeImageToBaseImage(nullptr, tga.data(), static_cast<int32_t>(tga.size()), 1, &decoded, 0), 0);
        o.texture = ConvertBaseImageToGraph(&decoded, nullptr, 0, 0, 0);
        DiscardBaseImage(&decoded);
        ASSERT_GE(o.texture, 0);
        o.base = CreateTestBase({}, {TestTextureShape{tga, {}, 0, 0.0f, o.texture}});
        ASSERT_GE(o.base, 0);
        break;
    }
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

INSTANTIATE_TEST_SUITE_P(KindsByWays, RestartAllOrNoneTest,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kWays)),
                         [](const ::testing::TestParamInfo<KindWay>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
