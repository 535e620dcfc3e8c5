// Vornik's frame on the Direct3D 9 device, in this process: what a frame asks of the device
// once its glyphs are in the glyph texture. The device is counted through its call table, so
// that a frame that flushes more than once, sends a state it already holds or binds its
// texture anew shows here, where a benchmark would only see a slower frame.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/tally.h"
#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/core/core.h"
#include "quarn/core/screen_settings.h"
#include "quarn/quarn.h"
#include "quarn/runtime/runtime.h"
#include "quarn/system/system.h"

namespace {

struct DeviceCallCounts {
    uint32_t allocations = 0;  // the library allocator's requests
    int draws = 0;
    long triangles = 0;
    int renderStates = 0;
    int samplerStates = 0;
    int stageStates = 0;
    int textures = 0;
    int scenesBegun = 0;
    int scenesEnded = 0;
};

const DeviceCalls* s_real = nullptr;
DeviceCallCounts s_counts;

int32_t CountDraw(uint32_t type, uint32_t count, const void* vertices, uint32_t stride)
{
    ++s_counts.draws;
    s_counts.triangles += static_cast<long>(count);
    return s_real->drawPrimitiveUp(type, count, vertices, stride);
}
int32_t CountIndexedDraw(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount, const uint16_t* indices,
                         const void* vertices, uint32_t stride)
{
    ++s_counts.draws;
    s_counts.triangles += static_cast<long>(primitiveCount);
    return s_real->drawIndexedPrimitiveUp(type, vertexCount, primitiveCount, indices, vertices, stride);
}
int32_t CountRenderState(uint32_t state, uint32_t value)
{
    ++s_counts.renderStates;
    return s_real->setRenderState(state, value);
}
int32_t CountSamplerState(uint32_t sampler, uint32_t type, uint32_t value)
{
    ++s_counts.samplerStates;
    return s_real->setSamplerState(sampler, type, value);
}
int32_t CountStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    ++s_counts.stageStates;
    return s_real->setTextureStageState(stage, type, value);
}
int32_t CountTexture(uint32_t stage, void* texture)
{
    ++s_counts.textures;
    return s_real->setTexture(stage, texture);
}
int32_t CountBeginScene()
{
    ++s_counts.scenesBegun;
    return s_real->beginScene();
}
int32_t CountEndScene()
{
    ++s_counts.scenesEnded;
    return s_real->endScene();
}

// The device's own calls, with the counted ones passing through the counters.
DeviceCalls CountingCalls(const DeviceCalls& real)
{
    DeviceCalls calls = real;
    calls.drawPrimitiveUp = CountDraw;
    calls.drawIndexedPrimitiveUp = CountIndexedDraw;
    calls.setRenderState = CountRenderState;
    calls.setSamplerState = CountSamplerState;
    calls.setTextureStageState = CountStageState;
    calls.setTexture = CountTexture;
    calls.beginScene = CountBeginScene;
    calls.endScene = CountEndScene;
    return calls;
}

// Each tally as a data.txt of the application's could hold it: an ordinary one, and one of
// 100,000 days' digits, of which the window shows a few dozen.
struct TallyRow {
    const char* name;
    int32_t dayDigits;  // 0: a fresh tally
};
void PrintTo(const TallyRow& row, std::ostream* out) { *out << row.name; }

class VornikFrameOnTheDevice : public ::testing::TestWithParam<TallyRow> {};

// A steady frame asks the device for one scene and one draw, with no state sent again, and
// nothing of the allocator; with a tally of any length, it draws only the glyphs the window
// can show and reads its text no further than a stretch past them, which needs no allocation.
TEST_P(VornikFrameOnTheDevice, ASteadyFrameIsOneSceneAndOneDrawWithNoStateSentAgain)
{
    const TallyRow& row = GetParam();
    configure_vornik();
    ASSERT_EQ(RequestHardwareRendering(1), 0);
    start_vornik();
    ASSERT_EQ(g_screenSettings.hardwareActive, 1) << "the device did not start";
    RunningTally tally;
    if (row.dayDigits > 0) {
        // The text as setting the tally writes it, without converting that many digits here.
        tally.days_text = L"1" + std::wstring(static_cast<size_t>(row.dayDigits) - 1, L'0');
        tally.text = tally.days_text + L"days 00:00:00";
    }
    VornikFrame frame = begin_vornik_frames();
    run_vornik_frame(frame, tally);
    // Every character the tally's text can show goes into the glyph texture first, so that
    // no frame below adds one as the seconds turn.
    DrawTextWithStandardFont(10, 10, L"0123456789days :", frame.white, 0);
    run_vornik_frame(frame, tally);
    run_vornik_frame(frame, tally);

    s_real = CurrentDeviceCalls();
    ASSERT_NE(s_real, nullptr);
    const DeviceCalls counting = CountingCalls(*s_real);
    UseDeviceCalls(&counting);
    std::vector<DeviceCallCounts> frames;
    for (int i = 0; i < 4; ++i) {
        s_counts = DeviceCallCounts{};
        const uint32_t requests = GetAllocatorTotals().requests;
        run_vornik_frame(frame, tally);
        s_counts.allocations = GetAllocatorTotals().requests - requests;
        frames.push_back(s_counts);
    }
    UseDeviceCalls(s_real);
    RunLibraryShutDown();
    // Vornik's settings outlive the library's end; the next test starts from a fresh process's.
    ResetSystemState();
    ResetScreenSettings();

    for (size_t i = 0; i < frames.size(); ++i) {
        const DeviceCallCounts& c = frames[i];
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(c.allocations, 0u);
        EXPECT_EQ(c.scenesBegun, 1);
        EXPECT_EQ(c.scenesEnded, 1);
        // Both lines of text share the glyph texture and the states: one batch, one draw.
        EXPECT_EQ(c.draws, 1);
        // Two triangles a glyph, for no more glyphs than fit the 300-pixel window (a glyph of
        // the tally's advances at least 5 pixels) beside the hint's nine.
        EXPECT_LE(c.triangles, 2 * (300 / 5 + 9));
        // The previous frame left every state and the texture as this one needs them.
        EXPECT_EQ(c.renderStates, 0);
        EXPECT_EQ(c.samplerStates, 0);
        EXPECT_EQ(c.stageStates, 0);
        EXPECT_EQ(c.textures, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Tallies, VornikFrameOnTheDevice,
                         ::testing::Values(TallyRow{"Ordinary", 0}, TallyRow{"OfAHundredThousandDigits", 100000}),
                         [](const ::testing::TestParamInfo<TallyRow>& info) { return std::string(info.param.name); });

}  // namespace
