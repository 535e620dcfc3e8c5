// The blend modes on the device against a recording device: the factors and stages of each
// mode, the alpha handling of textured draws and the blend graph.
#include <gtest/gtest.h>

#include "quarn/graphics/d3d9/device_blend.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "quarn/graphics/graph.h"
#include "tests/graphics/d3d9/recording_device.h"

namespace {

using namespace recording;

class DeviceBlendTest : public StartedRecordingDevice {};

TEST_F(DeviceBlendTest, BlendModesBecomeFactorsAndStages)
{
    struct Case {
        BlendMode mode;
        int32_t capable;
        uint32_t src, dest, op, blendEnable;
    };
    const Case cases[] = {
        {kBlendModeAlpha, 0, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendOpAdd, 1},
        {kBlendModeAdd, 0, kBlendSrcAlpha, kBlendOne, kBlendOpAdd, 1},
        {kBlendModeMultiply, 0, kBlendZero, kBlendSrcColor, kBlendOpAdd, 1},
        {kBlendModeSubtract, 0, kBlendInvDestColor, kBlendZero, kBlendOpAdd, 1},
        {kBlendModeSubtract, 1, kBlendSrcAlpha, kBlendOne, kBlendOpRevSubtract, 1},
        {kBlendModeReverseSubtract, 0, kBlendSrcAlpha, kBlendOne, kBlendOpRevSubtract, 1},
    };
    for (const Case& c : cases) {
        g_deviceBlendOpCapable = c.capable;
        Forget();
        SetBlendStateKey(c.mode, 0, 0);
        ASSERT_EQ(ApplyDrawModeStates(nullptr, 1, 0), 0);
        EXPECT_EQ(g_deviceCache.srcBlend, static_cast<int32_t>(c.src)) << c.mode;
        EXPECT_EQ(g_deviceCache.destBlend, static_cast<int32_t>(c.dest)) << c.mode;
        EXPECT_EQ(g_deviceCache.blendOp, static_cast<int32_t>(c.op)) << c.mode;
        EXPECT_EQ(g_deviceCache.alphaBlendEnable, static_cast<int32_t>(c.blendEnable)) << c.mode;
        EXPECT_EQ(g_vertexBatch.kind, 0);
    }
    // Mode 0 switches blending off and leaves the factors.
    Forget();
    SetBlendStateKey(kBlendModeNone, 0, 0);
    ApplyDrawModeStates(nullptr, 1, 0);
    EXPECT_EQ(LastRender(kRsAlphaBlendEnable)->b, 0u);
    EXPECT_EQ(CountRender(kRsSrcBlend), 0u);
    // A mode without a row draws nothing.
    SetBlendStateKey(static_cast<BlendMode>(40), 0, 0);
    ApplyDrawModeStates(nullptr, 1, 0);
    EXPECT_EQ(g_deviceCache.skipDraw, 1);
    SetBlendStateKey(kBlendModeNone, 0, 0);
    ApplyDrawModeStates(nullptr, 1, 0);
    EXPECT_EQ(g_deviceCache.skipDraw, 0);
    // Nothing changed: nothing sent.
    Forget();
    ApplyDrawModeStates(nullptr, 1, 0);
    EXPECT_TRUE(Sent().calls.empty());
}

TEST_F(DeviceBlendTest, TexturedDrawsChooseTheirAlphaHandling)
{
    int texture = 0;
    g_drawSettings.blendMode = kBlendModeAlpha;
    TextureFormatRequest request{};
    request.alphaTest = 1;
    // An alpha-tested texture drawn in mode 1 is blended by its alpha instead.
    PrepareDrawStates(&request, &texture, 0x1);
    EXPECT_EQ(g_deviceCache.textureAlpha, 1);
    EXPECT_EQ(g_deviceCache.textureAlphaTest, 0);
    EXPECT_EQ(g_vertexBatch.kind, 1);
    EXPECT_EQ(g_deviceCache.alphaBlendEnable, 1);
    // In mode 0 it is alpha-tested: reference 16, greater.
    g_drawSettings.blendMode = kBlendModeNone;
    PrepareDrawStates(&request, &texture, 0x1);
    EXPECT_EQ(g_deviceCache.textureAlphaTest, 1);
    EXPECT_EQ(g_deviceCache.alphaTestEnable, 1);
    EXPECT_EQ(g_deviceCache.alphaRef, 16);
    EXPECT_EQ(g_deviceCache.alphaFunc, static_cast<int32_t>(kCmpGreater));
    EXPECT_EQ(g_deviceCache.alphaBlendEnable, 0);
    // A bright colour brings the vertex colour in.
    EXPECT_EQ(g_deviceCache.stages[0].colorOp, kTopSelectArg1);
    g_drawSettings.brightColor = 0x808080;
    PrepareDrawStates(&request, &texture, 0x1);
    EXPECT_EQ(g_deviceCache.stages[0].colorOp, kTopModulate);
    // A swap of texture alone only rebinds it.
    int other = 0;
    Forget();
    PrepareDrawStates(&request, &other, 0x1);
    EXPECT_EQ(CallsOf(kTexture).size(), 1u);
    EXPECT_TRUE(CallsOf(kStage).empty());
}

TEST_F(DeviceBlendTest, BlendGraphThresholdAndRamp)
{
    int texture = 0;
    int blend = 0;
    TextureFormatRequest request{};
    SetBlendTexture(&blend, 100, 0);
    PrepareDrawStates(&request, &texture, 0);
    EXPECT_EQ(g_vertexBatch.kind, 2);
    EXPECT_EQ(g_deviceCache.alphaTestEnable, 1);
    EXPECT_EQ(g_deviceCache.alphaFunc, static_cast<int32_t>(kCmpGreaterEqual));
    EXPECT_EQ(g_deviceCache.alphaRef, 100);
    EXPECT_EQ(g_deviceCache.textureFactor, 0x00FFFFFFu);
    // The last position hides everything: no alpha is greater than 255.
    SetBlendTexture(&blend, 255, 1);
    ApplyDrawModeStates(nullptr, 1, 0);
    EXPECT_EQ(g_deviceCache.alphaTestEnable, 1);
    EXPECT_EQ(g_deviceCache.alphaFunc, static_cast<int32_t>(kCmpGreater));
    EXPECT_EQ(g_deviceCache.alphaRef, 255);
    // A soft ramp of range 100 at position 128: T 768, t 768 - 385 = 383, under 512: subtract.
    SetBlendTexture(&blend, 128, 100);
    ApplyDrawModeStates(nullptr, 1, 0);
    EXPECT_EQ(g_deviceCache.alphaTestEnable, 0);
    EXPECT_EQ(g_deviceCache.stages[0].alphaOp, kTopSubtract);
    EXPECT_EQ(g_deviceCache.stages[1].alphaOp, kTopModulate2x);
    EXPECT_EQ(g_deviceCache.textureFactor >> 24, static_cast<uint32_t>(255 - (383 * 255) / 512));
}

}  // namespace
