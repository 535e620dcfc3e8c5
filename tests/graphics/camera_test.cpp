// Camera, matrices and lights against hand-worked values and a recording device: the
// default camera's picture, the projection modes, the device's projection, and the lights'
// device indices.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "quarn/graphics/camera.h"
#include "quarn/graphics/d3d9/device_transforms.h"
#include "quarn/graphics/d3d9/shader_state.h"
#include "quarn/graphics/draw_settings.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/lights.h"
#include "tests/core/log_capture.h"
#include "tests/graphics/d3d9/recording_device.h"

namespace {

using namespace recording;

// ---- Matrix helpers

Matrix4x4 Multiply(const Matrix4x4& a, const Matrix4x4& b)
{
    Matrix4x4 out;
    MultiplyMatrix4x4(&out, &a, &b);
    return out;
}

// A world point through a matrix and the perspective division: screen x, y.
void Project(const Matrix4x4& m, float x, float y, float z, float* sx, float* sy)
{
    float v[4];
    for (int c = 0; c < 4; ++c) {
        v[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
    }
    *sx = v[0] / v[3];
    *sy = v[1] / v[3];
}

void ExpectMatrixNear(const Matrix4x4& a, const Matrix4x4& b, float tolerance)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << r << "," << c;
        }
    }
}

class CameraTest : public PortableDeviceTest {
protected:
    // The draw-target selection's default camera for a width x height target.
    static void DefaultCamera(int32_t width, int32_t height)
    {
        g_drawSettings.drawTargetWidth = width;
        g_drawSettings.drawTargetHeight = height;
        ApplyTargetCamera(width, height);
    }
};

TEST_F(CameraTest, TheDefaultCameraShowsDepthZeroPixelForPixel)
{
    DefaultCamera(300, 60);
    const DrawSettings& s = g_drawSettings;
    // Distance 30 / tan 30 degrees = 51.96; aspect 60 / 300 = 0.2; cot 30 degrees = 1.7320508.
    const float d = 30.0f / 0.5773502588272095f;
    EXPECT_NEAR(d, 51.9615f, 1e-3f);
    EXPECT_NEAR(s.projection.m[0][0], 0.2f * 1.7320508f, 1e-5f);
    EXPECT_NEAR(s.projection.m[1][1], 1.7320508f, 1e-5f);
    EXPECT_NEAR(s.projection.m[2][2], (d + 20000.0f) / (d + 20000.0f - d * 0.1f), 1e-5f);
    EXPECT_FLOAT_EQ(s.projection.m[2][3], 1.0f);
    ASSERT_EQ(s.combinedValid, 1);
    // Points at depth 0 land on their own pixel, y turned down the screen.
    const float points[][2] = {{150, 30}, {160, 40}, {0, 0}, {300, 60}, {42.5f, 17}};
    for (const auto& p : points) {
        float x = 0;
        float y = 0;
        Project(s.combined, p[0], p[1], 0.0f, &x, &y);
        EXPECT_NEAR(x, p[0], 1e-3f) << p[0] << "," << p[1];
        EXPECT_NEAR(y, 60.0f - p[1], 1e-3f) << p[0] << "," << p[1];
    }
    // The camera's axes: right, up and forward along the world's axes.
    EXPECT_FLOAT_EQ(s.cameraAxes[0][0], 1.0f);
    EXPECT_FLOAT_EQ(s.cameraAxes[1][1], 1.0f);
    EXPECT_FLOAT_EQ(s.cameraAxes[2][2], 1.0f);
    EXPECT_FLOAT_EQ(s.cameraAxes[2][0], 0.0f);
}

TEST_F(CameraTest, MovingTheScreenCentreMovesThePicture)
{
    DefaultCamera(300, 60);
    SetCameraScreenCenter(100.0f, 45.0f);
    float x = 0;
    float y = 0;
    Project(g_drawSettings.combined, 150.0f, 30.0f, 0.0f, &x, &y);
    EXPECT_NEAR(x, 100.0f, 1e-3f);
    EXPECT_NEAR(y, 45.0f, 1e-3f);
    EXPECT_FLOAT_EQ(g_drawSettings.screenCenterX, 100.0f);
}

TEST_F(CameraTest, TheDeviceProjectionFollowsTheViewportThroughItsOwnMapping)
{
    UseDeviceCalls(&Calls());
    DefaultCamera(300, 60);
    const DrawSettings& s = g_drawSettings;
    ASSERT_TRUE(Sent().transforms.count(kTsProjection));
    ASSERT_TRUE(Sent().transforms.count(kTsView));
    // At the target's centre the viewport is the screen mapping: the device gets the projection.
    ExpectMatrixNear(Sent().transforms[kTsProjection], s.projection, 1e-5f);
    ExpectMatrixNear(Sent().transforms[kTsView], s.view, 1e-6f);
    // The library's vertex shaders read the same matrices transposed: the projection from
    // register 2, the view from register 6.
    const Matrix4x4& projection = Sent().transforms[kTsProjection];
    const Matrix4x4& view = Sent().transforms[kTsView];
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            EXPECT_EQ(g_shaderState.vertexConstants[2 + row][column], projection.m[column][row]) << row << column;
            EXPECT_EQ(g_shaderState.vertexConstants[6 + row][column], view.m[column][row]) << row << column;
        }
    }
    // Elsewhere the device's projection, mapped by the device's own viewport, is the library's
    // projection and viewport.
    SetCameraScreenCenter(100.0f, 45.0f);
    ExpectMatrixNear(Multiply(Sent().transforms[kTsProjection], s.screenMapping), Multiply(s.projection, s.viewport),
                     1e-3f);
}

TEST_F(CameraTest, ProjectionModesAndTheirSwitches)
{
    DefaultCamera(300, 60);
    float user[16] = {};
    for (int i = 0; i < 16; ++i) {
        user[i] = static_cast<float>(i + 1);
    }
    SetProjectionUserMatrix(user);
    EXPECT_EQ(g_drawSettings.projectionMode, 2);
    EXPECT_FLOAT_EQ(g_drawSettings.projection.m[3][3], 16.0f);
    SetProjectionNearFar(1.0f, 101.0f);
    EXPECT_FLOAT_EQ(g_drawSettings.projection.m[3][3], 16.0f) << "the user matrix stays as stored";
    // Back to the perspective projection.
    SetProjectionFieldOfView(1.5707964f);
    EXPECT_EQ(g_drawSettings.projectionMode, 0);
    EXPECT_NEAR(g_drawSettings.projection.m[1][1], 1.0f, 1e-5f);
    EXPECT_NEAR(g_drawSettings.projection.m[0][0], 0.2f, 1e-5f);
    EXPECT_NEAR(g_drawSettings.projection.m[3][2], -1.0f * 101.0f / 100.0f, 1e-5f);
    // Parallel: a view 10 high and 50 wide (aspect 0.2).
    SetProjectionParallel(10.0f);
    EXPECT_NEAR(g_drawSettings.projection.m[0][0], 2.0f / 50.0f, 1e-6f);
    EXPECT_NEAR(g_drawSettings.projection.m[1][1], 0.2f, 1e-6f);
    EXPECT_NEAR(g_drawSettings.projection.m[2][2], 1.0f / 100.0f, 1e-6f);
    // Near and far together give no projection: the last one stays.
    const Matrix4x4 kept = g_drawSettings.projection;
    SetProjectionNearFar(5.0f, 5.0f);
    ExpectMatrixNear(g_drawSettings.projection, kept, 0.0f);
}

// ---- Lights

TEST_F(CameraTest, ADirectionalLightIsNormalisedWithTheLibraryDefaults)
{
    const int32_t handle = CreateDirectionalLight(1.0f, -1.0f, 1.0f);
    const LightRecord* light = FindLightRecord(handle);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->light.type, 3u);
    EXPECT_NEAR(light->light.direction.x, 0.57735f, 1e-5f);
    EXPECT_NEAR(light->light.direction.y, -0.57735f, 1e-5f);
    EXPECT_NEAR(light->light.direction.z, 0.57735f, 1e-5f);
    EXPECT_FLOAT_EQ(light->light.range, 2000.0f);
    EXPECT_FLOAT_EQ(light->light.attenuation0, 0.1f);
    EXPECT_FLOAT_EQ(light->light.ambient[0], 0.33f);
    EXPECT_EQ(light->deviceIndex, -1);
    EXPECT_EQ(light->enabled, 1);
    EXPECT_EQ(g_lightState.lightsChanged, 1);
    // A direction of no length cannot be normalised.
    EXPECT_EQ(CreateDirectionalLight(0.0f, 0.0f, 0.0f), -1);
    EXPECT_EQ(LightTable()->liveCount, 1);
    // The default light is made once and kept.
    const int32_t first = CreateDefaultLight();
    EXPECT_EQ(CreateDefaultLight(), first);
    EXPECT_EQ(RemoveLightsExceptDefault(), 0);
    EXPECT_EQ(LightTable()->liveCount, 1);
    EXPECT_EQ(FindLightRecord(handle), nullptr);
    EXPECT_NE(FindLightRecord(first), nullptr);
}

TEST_F(CameraTest, LightsTakeConsecutiveDeviceIndicesAndGiveUpTheirsWhenDisabled)
{
    UseDeviceCalls(&Calls());
    const int32_t a = CreateDirectionalLight(1, 0, 0);
    const int32_t b = CreateDirectionalLight(0, 1, 0);
    const int32_t c = CreateDirectionalLight(0, 0, 1);
    ASSERT_EQ(PushLightsToDevice(), 0);
    ASSERT_EQ(Sent().lights.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Sent().lights[i].first, i);
    }
    EXPECT_EQ(Sent().renderStates[kRsLighting], 1u);
    // Nothing changed: nothing is sent again.
    Forget();
    PushLightsToDevice();
    EXPECT_TRUE(Sent().lights.empty());

    ASSERT_EQ(SetLightEnable(b, 0), 0);
    PushLightsToDevice();
    ASSERT_EQ(Sent().lights.size(), 1u) << "only the moved light is sent";
    EXPECT_EQ(Sent().lights[0].first, 1u);
    EXPECT_FLOAT_EQ(Sent().lights[0].second.direction.z, 1.0f) << "the third light at index 1";
    EXPECT_EQ(FindLightRecord(c)->deviceIndex, 1);
    EXPECT_EQ(FindLightRecord(b)->deviceIndex, -1);
    ASSERT_FALSE(Sent().enables.empty());
    EXPECT_EQ(Sent().enables.back(), (std::pair<uint32_t, int32_t>{2u, 0}));
    EXPECT_EQ(g_deviceLightCache.highestEnabled, 1);

    // Removing a light on the device frees its index at the next push; a forced push sends all.
    Forget();
    ASSERT_EQ(RemoveLightHandle(a), 0);
    EXPECT_EQ(RemoveLightHandle(a), -1);
    PushLightsToDevice();
    EXPECT_EQ(FindLightRecord(c)->deviceIndex, 0);
    EXPECT_EQ(Sent().enables.back(), (std::pair<uint32_t, int32_t>{1u, 0}));
    Forget();
    MarkLightsForResend();
    g_drawSettings.lightingOff = 1;
    PushLightsToDevice();
    EXPECT_EQ(Sent().lights.size(), 1u);
    EXPECT_EQ(Sent().renderStates[kRsLighting], 0u);
}

// The camera and the lights are the draw state's on either renderer: under a back end without
// a device part they come out as under one with a device, the lights numbered alike, and only the
// device is told.
TEST_F(CameraTest, WithoutADeviceTheCameraAndTheLightsAreKeptAndNothingIsTold)
{
    struct Outcome {
        Matrix4x4 combined;
        Matrix4x4 world;
        int32_t lightIndex;
        size_t callsSent;
    };
    const auto run = [](const RenderBackend* backend) {
        UseRenderBackend(backend);
        UseDeviceCalls(&Calls());
        Forget();
        DefaultCamera(300, 60);
        SetCameraScreenCenter(100.0f, 45.0f);
        Matrix4x4 world;
        SetIdentityMatrix4x4(&world);
        world.m[3][0] = 5.0f;
        ApplyWorldMatrix(&world);
        const int32_t light = CreateDirectionalLight(1.0f, 0.0f, 0.0f);
        PushLightsToDevice();
        const Outcome outcome{g_drawSettings.combined, g_drawSettings.world, FindLightRecord(light)->deviceIndex,
                              Sent().calls.size()};
        RemoveLightHandle(light);
        PushLightsToDevice();
        return outcome;
    };
    const Outcome device = run(&PortableDeviceBackend());
    const Outcome none = run(&kSoftwareRenderBackend);
    ASSERT_EQ(kSoftwareRenderBackend.device, nullptr);
    ExpectMatrixNear(none.combined, device.combined, 0.0f);
    ExpectMatrixNear(none.world, device.world, 0.0f);
    EXPECT_EQ(none.lightIndex, 0);
    EXPECT_EQ(device.lightIndex, 0);
    EXPECT_GT(device.callsSent, 0u);
    EXPECT_EQ(none.callsSent, 0u) << "a back end without a device told the device";
}

// A light whose record the memory cannot hold is refused with its line, the draw state's
// default light too, which the next reset makes once the memory is there.
TEST_F(CameraTest, ALightTheMemoryCannotHoldIsRefused)
{
    for (int32_t (*make)() : {+[] { return CreateDirectionalLight(0.0f, 1.0f, 0.0f); }, &CreateDefaultLight}) {
        LogCapture log;
        GetAllocatorDebugSettings()->failSize = sizeof(LightRecord);
        const int32_t refused = make();
        GetAllocatorDebugSettings()->failSize = 0;
        EXPECT_EQ(refused, -1);
        EXPECT_TRUE(log.Contains(L"ライト用のメモリの確保に失敗しました\n"));
        EXPECT_EQ(LightTable()->liveCount, 0);
        EXPECT_EQ(g_lightState.defaultLight, -1);
    }
    const int32_t light = CreateDefaultLight();
    EXPECT_NE(FindLightRecord(light), nullptr);
    EXPECT_EQ(g_lightState.defaultLight, light);
}

TEST_F(CameraTest, TheLightTableHoldsFourThousandAndNinetySixLights)
{
    std::vector<int32_t> handles;
    for (;;) {
        const int32_t handle = AllocateLightHandle();
        if (handle < 0) {
            break;
        }
        handles.push_back(handle);
    }
    EXPECT_EQ(handles.size(), static_cast<size_t>(kLightCapacity));
    EXPECT_EQ(RemoveLightHandle(handles[100]), 0);
    EXPECT_GE(AllocateLightHandle(), 0) << "a freed slot is taken again";
}

}  // namespace
