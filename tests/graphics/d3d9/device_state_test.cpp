// The device's state cache against a recording device: a state is sent only when it changes or
// is forced, nothing without a device, and everything again after a restart.
#include <gtest/gtest.h>

#include "quarn/graphics/d3d9/device_blend.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "tests/core/log_capture.h"
#include "tests/graphics/d3d9/recording_device.h"

namespace {

using namespace recording;

class DeviceCacheTest : public StartedRecordingDevice {};

TEST_F(DeviceCacheTest, AStateIsSentOnlyWhenItChangesOrIsForced)
{
    EXPECT_EQ(SetZFunc(4), 0);  // the start-up value
    EXPECT_EQ(CountRender(kRsZFunc), 0u);
    SetZFunc(3);
    SetZFunc(3);
    EXPECT_EQ(CountRender(kRsZFunc), 1u);
    g_deviceCache.force = 1;
    SetZFunc(3);
    SetZFunc(3);
    g_deviceCache.force = 0;
    EXPECT_EQ(CountRender(kRsZFunc), 3u);

    Forget();
    SetCullMode(1);
    ASSERT_NE(LastRender(kRsCullMode), nullptr);
    EXPECT_EQ(LastRender(kRsCullMode)->b, kCullCcw);
    SetCullMode(2);
    EXPECT_EQ(LastRender(kRsCullMode)->b, kCullCw);
    SetCullMode(0);
    EXPECT_EQ(LastRender(kRsCullMode)->b, kCullNone);

    Forget();
    EXPECT_EQ(SetSamplerAddressU(8, 1), -1);
    EXPECT_TRUE(Sent().calls.empty());
    // -1 sets all eight, from 7 down, and is skipped once all hold the value.
    EXPECT_EQ(SetSamplerAddressU(-1, 1), 0);
    const auto samplers = CallsOf(kSampler);
    ASSERT_EQ(samplers.size(), 8u);
    EXPECT_EQ(samplers.front().a, 7u);
    EXPECT_EQ(samplers.back().a, 0u);
    Forget();
    SetSamplerAddressU(-1, 1);
    EXPECT_TRUE(Sent().calls.empty());

    // A texture transform never enabled and not enabled now sends nothing.
    Matrix4x4 identity;
    SetIdentityMatrix4x4(&identity);
    SetTextureTransform(3, 0, &identity);
    EXPECT_TRUE(Sent().calls.empty());
}

TEST_F(DeviceCacheTest, WithoutADeviceNothingIsSentOrCached)
{
    UseDeviceCalls(nullptr);
    EXPECT_EQ(SetZFunc(7), -1);
    EXPECT_EQ(SetSamplerFilterMode(1), -1);
    EXPECT_EQ(SetCullMode(1), 0);
    EXPECT_EQ(FlushVertexBatch(), -1);
    EXPECT_EQ(ApplyDrawModeStates(nullptr, 1, 0), -1);
    EXPECT_EQ(ReapplyAllDeviceStates(), -1);
    EXPECT_TRUE(Sent().calls.empty());
    EXPECT_EQ(g_deviceCache.zFunc, static_cast<int32_t>(kCmpLessEqual));
}

TEST_F(DeviceCacheTest, AFailedViewportKeepsTheOldOneAndIsLogged)
{
    LogCapture log;
    Answer().viewportResult = static_cast<int32_t>(0x8876086C);
    EXPECT_EQ(SetViewportRect(10, 10, 20, 20), -1);
    EXPECT_EQ(g_deviceCache.viewport.width, 640u);
    EXPECT_TRUE(log.Contains(L"ビューポートのセットに失敗しました ErrorCode 8876086c"));
    Answer().viewportResult = 0;
    EXPECT_EQ(SetViewportRect(10, 10, 20, 20), 0);
    EXPECT_EQ(g_deviceCache.viewport.width, 10u);
    // Only position and size are compared.
    Forget();
    DeviceViewport same = g_deviceCache.viewport;
    same.maxZ = 0.5f;
    SetViewportCached(&same);
    EXPECT_TRUE(CallsOf(kViewport).empty());
}

TEST_F(DeviceCacheTest, ReapplyAllResendsEveryCachedState)
{
    SetZFunc(3);
    SetCullMode(2);
    SetSamplerAddressV(5, 1);
    SetDeviceFogColor(0xFF102030);
    Forget();
    // The restarted device holds nothing: every cached value goes out again, equal or not.
    ASSERT_EQ(ReapplyAllDeviceStates(), 0);
    EXPECT_EQ(g_deviceCache.force, 0);
    ASSERT_NE(LastRender(kRsZFunc), nullptr);
    EXPECT_EQ(LastRender(kRsZFunc)->b, 3u);
    EXPECT_EQ(LastRender(kRsCullMode)->b, kCullCw);
    EXPECT_EQ(LastRender(kRsFogColor)->b, 0xFF102030u);
    bool addressV5 = false;
    for (const Call& c : CallsOf(kSampler)) {
        addressV5 = addressV5 || (c.a == 5 && c.b == kSampAddressV && c.c == 1);
    }
    EXPECT_TRUE(addressV5);
    EXPECT_FALSE(CallsOf(kViewport).empty());
    EXPECT_FALSE(CallsOf(kScissor).empty());
    EXPECT_GE(CountRender(kRsAlphaBlendEnable), 1u);
    // And the next equal value is again skipped.
    Forget();
    SetZFunc(3);
    EXPECT_EQ(CountRender(kRsZFunc), 0u);
}

}  // namespace
