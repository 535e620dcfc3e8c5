// The device's vertex batch against a recording device: drawn on a flush, before a state
// change and at its limits, dropped when nothing may be drawn, and the vertex grids.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/graphics/d3d9/device_batch.h"
#include "quarn/graphics/d3d9/device_state.h"
#include "tests/core/log_capture.h"
#include "tests/graphics/d3d9/recording_device.h"

namespace {

using namespace recording;

class DeviceBatchTest : public StartedRecordingDevice {};

// Untextured vertices of kind 0: x, y, z, rhw, colour.
std::vector<uint8_t> Vertices(int32_t count) { return std::vector<uint8_t>(static_cast<size_t>(count) * 20, 0); }

TEST(PrimitiveCount, ByType)
{
    struct Case {
        uint32_t type;
        int32_t n;
        uint32_t count;
    };
    const Case cases[] = {{kPtPointList, 5, 5},     {kPtLineList, 5, 2},      {kPtLineStrip, 5, 4},
                          {kPtTriangleList, 7, 2},  {kPtTriangleStrip, 5, 3}, {kPtTriangleFan, 4, 2},
                          {kPtTriangleStrip, 1, 0}, {kPtLineList, 0, 0},      {99, 6, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(PrimitiveCountOf(c.type, c.n), c.count) << c.type << " " << c.n;
    }
}

TEST_F(DeviceBatchTest, BatchDrawsOnFlushAndBeforeStateChanges)
{
    const auto v = Vertices(5);
    ASSERT_EQ(g_vertexBatch.kind, 0);
    ASSERT_EQ(AppendBatchVertices(kPtLineList, v.data(), 5), 0);
    EXPECT_TRUE(CallsOf(kDraw).empty());
    // A state change draws what was batched first, under the old state.
    SetZFunc(2);
    ASSERT_EQ(CallsOf(kDraw).size(), 1u);
    EXPECT_EQ(CallsOf(kDraw)[0].b, 2u);  // five vertices of a line list: two lines
    size_t drawAt = 0;
    size_t stateAt = 0;
    for (size_t i = 0; i < Sent().calls.size(); ++i) {
        if (Sent().calls[i].kind == kDraw) {
            drawAt = i;
        }
        if (Sent().calls[i].kind == kRender && Sent().calls[i].a == kRsZFunc) {
            stateAt = i;
        }
    }
    EXPECT_LT(drawAt, stateAt);
    // An unchanged state draws nothing.
    AppendBatchVertices(kPtLineList, v.data(), 4);
    SetZFunc(2);
    EXPECT_EQ(CallsOf(kDraw).size(), 1u);
    // A new primitive type draws the held ones first.
    AppendBatchVertices(kPtPointList, v.data(), 1);
    EXPECT_EQ(CallsOf(kDraw).size(), 2u);
    // Closing the scene for a viewport change draws the batch before the scene ends.
    SetViewportRect(0, 0, 100, 100);
    EXPECT_EQ(CallsOf(kDraw).size(), 3u);
    EXPECT_EQ(Sent().calls.back().kind, kViewport);
    EXPECT_EQ(g_deviceCache.inScene, 0);
}

TEST_F(DeviceBatchTest, BatchFlushesAtItsLimits)
{
    const int32_t capacity = kBatchCapacity[0];
    const auto six = Vertices(6);
    // Triangle lists keep one vertex spare: the batch is drawn before count + 6 reaches it.
    int32_t appended = 0;
    while (CallsOf(kDraw).empty()) {
        ASSERT_EQ(AppendBatchVertices(kPtTriangleList, six.data(), 6), 0);
        appended += 6;
        ASSERT_LT(appended, capacity + 12);
    }
    const int32_t held = static_cast<int32_t>(CallsOf(kDraw)[0].b) * 3;
    EXPECT_EQ(held + 6, appended);
    EXPECT_LT(held, capacity);
    EXPECT_GE(held + 6, capacity);
    FlushVertexBatch();
    Forget();
    // Points fill the buffer exactly.
    const auto one = Vertices(1);
    for (int32_t i = 0; i < capacity; ++i) {
        AppendBatchVertices(kPtPointList, one.data(), 1);
    }
    EXPECT_TRUE(CallsOf(kDraw).empty());
    AppendBatchVertices(kPtPointList, one.data(), 1);
    ASSERT_EQ(CallsOf(kDraw).size(), 1u);
    EXPECT_EQ(CallsOf(kDraw)[0].b, static_cast<uint32_t>(capacity));
}

TEST_F(DeviceBatchTest, QuitOrSkipDropsTheBatch)
{
    const auto v = Vertices(3);
    AppendBatchVertices(kPtTriangleList, v.data(), 3);
    g_deviceCache.skipDraw = 1;
    FlushVertexBatch();
    g_deviceCache.skipDraw = 0;
    EXPECT_TRUE(CallsOf(kDraw).empty());
    EXPECT_EQ(g_vertexBatch.count, 0);
    FlushVertexBatch();
    EXPECT_TRUE(CallsOf(kDraw).empty());
}

TEST_F(DeviceBatchTest, VertexGrids)
{
    std::vector<uint8_t> vertices(static_cast<size_t>(28) * 600 * 2);
    EXPECT_EQ(DrawVertexGrid(1, 5, vertices.data()), -1);
    EXPECT_EQ(DrawVertexGrid(5, 1, vertices.data()), -1);
    ASSERT_EQ(DrawVertexGrid(2, 2, vertices.data()), 0);
    auto draws = CallsOf(kDrawIndexed);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].a, kPtTriangleStrip);
    EXPECT_EQ(draws[0].b, 2u);  // four indices: two triangles

    // Strips and their joins, and a new draw before the held indices pass 1000.
    struct Collected {
        std::vector<std::vector<uint16_t>> draws;
    } collected;
    ASSERT_EQ(BuildGridStrips(
                  3, 3,
                  [](const uint16_t* idx, int32_t n, void* ctx) {
                      static_cast<Collected*>(ctx)->draws.emplace_back(idx, idx + n);
                  },
                  &collected),
              0);
    ASSERT_EQ(collected.draws.size(), 1u);
    const std::vector<uint16_t> expected{3, 0, 4, 1, 5, 2, 2, 6, 6, 3, 7, 4, 8, 5};
    EXPECT_EQ(collected.draws[0], expected);
    collected.draws.clear();
    BuildGridStrips(
        100, 20,
        [](const uint16_t* idx, int32_t n, void* ctx) {
            static_cast<Collected*>(ctx)->draws.emplace_back(idx, idx + n);
        },
        &collected);
    ASSERT_GT(collected.draws.size(), 1u);
    for (const auto& d : collected.draws) {
        EXPECT_LE(d.size(), 1000u);
    }
}

TEST_F(DeviceBatchTest, GridsTooLargeForSixteenBitIndicesAreRefused)
{
    LogCapture log;
    auto ignore = [](const uint16_t*, int32_t, void*) {};
    // Wider rows than one draw can hold, and more vertices than 16-bit indices name.
    EXPECT_EQ(BuildGridStrips(3000, 2, ignore, nullptr), -1);
    EXPECT_EQ(BuildGridStrips(300, 300, ignore, nullptr), -1);
    EXPECT_TRUE(log.Contains(L"頂点グリッドが大きすぎます\n"));
    EXPECT_EQ(BuildGridStrips(256, 256, ignore, nullptr), 0);
}

}  // namespace
