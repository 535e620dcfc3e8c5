// Graphs on the real software screen: the window and graphics started as the library's
// start-up does, drawing through the screen's draw target, and the end of graphics taking the
// graphs with it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstring>

#include "quarn/core/core.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/soft/soft_graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/system/system.h"
#include "quarn/graphics/soft/soft_backend.h"
#include "tests/graphics/screen_fixture.h"

namespace {

// The screen is 64 by 32, so every coded pixel below fits in one byte per channel.
constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 32;

// 0x00RRGGBB of a coded pixel: red 16 + x, green 16 + y.
uint32_t Code(int32_t x, int32_t y)
{
    // For example, Code(2, 1) is 0x121177: red 18, green 17 and a fixed blue of 0x77, so each
    // drawn pixel shows which graph pixel it came from.
    return static_cast<uint32_t>(16 + x) << 16 | static_cast<uint32_t>(16 + y) << 8 | 0x77;
}

// SetUp notes the allocator's block count before the screen starts, and TearDown checks that
// ending graphics and the window brings the count back, so a leaked allocation fails the test.
class SoftwareScreenGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        blocksBefore_ = GetAllocatorTotals().blockCount;
        ASSERT_NO_FATAL_FAILURE(PrepareSoftwareScreen(kWidth, kHeight, L"graph test"));
        ASSERT_NO_FATAL_FAILURE(StartWindowAndGraphics());
        ASSERT_EQ(g_screenSettings.hardwareActive, 0);
        // -2 selects the back screen as the draw target; the tests return to it after drawing into
        // a graph.
        ASSERT_EQ(SelectDrawTarget(-2), 0);
    }
    void TearDown() override
    {
        ShutDownGraphics();
        EXPECT_EQ(GraphTable()->liveCount, 0) << "the end of graphics destroys every graph";
        EndWindowAndState();
        EXPECT_EQ(GetAllocatorTotals().blockCount, blocksBefore_);
    }

    // Each pixel gets its Code value at full alpha, and the base image is discarded right after
    // conversion, so the graph keeps its own pixels; callers check for a negative handle.
    static int32_t CodedGraph(int32_t width, int32_t height)
    {
        BaseImage image{};
        EXPECT_EQ(AllocXrgbBaseImage(width, height, &image), 0);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t c = Code(x, y);
                WriteBaseImagePixel(&image, x, y, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, 255);
            }
        }
        const int32_t graph = ConvertBaseImageToGraph(&image, nullptr, 0, 0, 0);
        DiscardBaseImage(&image);
        return graph;
    }

    // With -2 selected, draws land in this primary image.
    const MEMIMG& Screen() const { return g_screenImages.primary; }

    int32_t blocksBefore_ = 0;
};

TEST_F(SoftwareScreenGraphTest, DrawsLandOnTheBackScreen)
{
    const int32_t graph = CodedGraph(6, 4);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(WipeDrawScreen(nullptr), 0);
    EXPECT_EQ(PixelOf(Screen(), 0, 0), 0u);

    EXPECT_EQ(DrawGraphAt(10, 5, graph, 0), 0);
    EXPECT_EQ(DrawGraphStretched(40, 2, 28, 10, graph, 0), 0);  // doubled and mirrored
    EXPECT_EQ(DrawGraphPortion(50, 20, 2, 1, 3, 2, graph, 0, 0), 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(PixelOf(Screen(), 10 + x, 5 + y), Code(x, y));
        }
    }
    // The right edge 28 lies left of 40, so 12 columns hold 6 pixels mirrored: screen x 28 and 29
    // show graph column 5, and x 38 and 39 show column 0.
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            EXPECT_EQ(PixelOf(Screen(), 28 + x, 2 + y), Code(5 - x / 2, y / 2)) << x << "," << y;
        }
    }
    // The portion starts at graph pixel (2, 1) and is 3 by 2, so it covers screen 50 to 52 and 20
    // to 21, with nothing at 53 or 49.
    EXPECT_EQ(PixelOf(Screen(), 50, 20), Code(2, 1));
    EXPECT_EQ(PixelOf(Screen(), 52, 21), Code(4, 2));
    EXPECT_EQ(PixelOf(Screen(), 53, 21), 0u);
    EXPECT_EQ(PixelOf(Screen(), 49, 20), 0u);
    EXPECT_EQ(PresentScreen(), 0);

    // The wipe of an area leaves the rest.
    const PixelRect area{10, 5, 12, 6};
    // The right and bottom edges are exclusive, so only (10, 5) and (11, 5) are wiped.
    WipeDrawScreen(&area);
    EXPECT_EQ(PixelOf(Screen(), 11, 5), 0u);
    EXPECT_EQ(PixelOf(Screen(), 12, 5), Code(2, 0));
}

TEST_F(SoftwareScreenGraphTest, AGraphAsDrawTargetReceivesTheDraws)
{
    const int32_t canvas = CreateBlankGraph(16, 16);
    const int32_t sprite = CodedGraph(4, 4);
    ASSERT_EQ(SelectDrawTarget(canvas), 0);
    int32_t w = 0;
    // Queried while the canvas is the target, -2 still gives the screen's width, as checked
    // further down.
    QueryGraphSize(-2, &w, nullptr);
    EXPECT_EQ(g_drawSettings.clip.right, 16) << "the clip follows the graph target";
    WipeDrawScreen(nullptr);
    // Only columns 14 and 15 of the 16-wide canvas receive the 4-wide sprite; the rest is clipped.
    EXPECT_EQ(DrawGraphAt(14, 1, sprite, 0), 0);
    const MEMIMG& view = *SoftViewOf(FindGraphRecord(canvas));
    EXPECT_EQ(PixelOf(view, 14, 1), Code(0, 0));
    EXPECT_EQ(PixelOf(view, 15, 4), Code(1, 3));
    // A clip larger than the target is cut to the graph's 16 by 16.
    EXPECT_EQ(SetDrawClipRect(-5, -5, 100, 100), 0);
    EXPECT_EQ(g_drawSettings.clip.right, 16);
    EXPECT_EQ(g_drawSettings.clip.bottom, 16);

    // Back on the screen, the canvas draws like any graph.
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    EXPECT_EQ(w, kWidth);
    WipeDrawScreen(nullptr);
    DrawGraphAt(0, 0, canvas, 0);
    EXPECT_EQ(PixelOf(Screen(), 15, 4), Code(1, 3));

    // A destroyed target refuses the clip and the draws, which no longer reach its freed
    // pixels.
    ASSERT_EQ(SelectDrawTarget(canvas), 0);
    // Destroying the selected target leaves no soft draw target, so the calls below fail until the
    // screen is selected again before TearDown.
    DestroyGraph(canvas);
    EXPECT_EQ(SetDrawClipRect(0, 0, 4, 4), -1);
    EXPECT_EQ(g_softDrawTarget, nullptr);
    EXPECT_EQ(DrawGraphAt(0, 0, sprite, 0), -1);
    ASSERT_EQ(SelectDrawTarget(-2), 0);
}

}  // namespace
