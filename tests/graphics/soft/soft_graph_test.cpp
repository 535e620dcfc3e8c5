// The software renderer's graph images: each kind of image a graph can take, its format and its
// first pixels.
#include "tests/graphics/graph_fixture.h"

namespace graph_test {
namespace {

TEST_F(GraphTest, BlankGraphsStartCleared)
{
    // Every kind a blank graph can take starts all 0, as a new texture does on the device.
    struct Case {
        int32_t bits, alpha;
    };
    for (const Case c : {Case{32, 0}, Case{32, 1}, Case{16, 0}, Case{16, 1}}) {
        g_newGraphSettings.colorBits = c.bits;
        g_newGraphSettings.alphaChannel = c.alpha;
        const int32_t graph = CreateBlankGraph(9, 5);
        ASSERT_GE(graph, 0);
        const MEMIMG& view = *SoftViewOf(FindGraphRecord(graph));
        const int32_t rowBytes = 9 * MemImgBytesPerPixel(view.store->kind, 0, view.store->alpha);
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t i = 0; i < rowBytes; ++i) {
                ASSERT_EQ(view.pixels[ptrdiff_t{view.store->pitch} * y + i], 0)
                    << c.bits << " bits, alpha " << c.alpha << ", byte " << i << " of line " << y;
            }
        }
        DestroyGraph(graph);
    }
}

TEST_F(GraphTest, SixteenBitAndAlphaGraphsPickTheirFormat)
{
    g_newGraphSettings.colorBits = 16;
    g_newGraphSettings.alphaChannel = 1;
    const int32_t graph = CreateBlankGraph(4, 4);
    ASSERT_GE(graph, 0);
    const GraphImage* image = FindGraphRecord(graph)->image;
    EXPECT_EQ(SoftImageOf(image)->format, 16);
    EXPECT_EQ(SoftImageOf(image)->memImg.store->kind, kMemImgRgb565);
    EXPECT_EQ(SoftImageOf(image)->memImg.store->alpha, 1);
}

// The kernels draw a graph only from the software records: one whose image another back end
// made (its records of that back end's kind, whatever they hold) draws nothing, at a point,
// stretched or onto free corners.
TEST_F(GraphTest, AGraphWhoseImageAnotherBackEndMadeDrawsNothing)
{
    static const HeldRecordKind kOther{"another", 0};
    static const RenderBackend kAnother = [] {
        RenderBackend backend = kSoftwareRenderBackend;
        backend.records = &kOther;
        return backend;
    }();
    const int32_t graph = CodedGraph(8, 6);
    ASSERT_GE(graph, 0);
    GraphImage* image = FindGraphRecord(graph)->image;
    image->backend = &kAnother;  // the records stay in place: the kernels must not read them
    EXPECT_EQ(DrawGraphAt(2, 3, graph, 0), 0);
    EXPECT_EQ(DrawGraphStretched(0, 0, 16, 12, graph, 0), 0);
    EXPECT_EQ(DrawGraphFourCorners(0, 0, 10, 1, 11, 9, 1, 8, graph, 0), 0);
    int32_t changed = 0;
    for (int32_t y = 0; y < kScreenH; ++y) {
        for (int32_t x = 0; x < kScreenW; ++x) {
            changed += At(x, y) != 0x123456 ? 1 : 0;
        }
    }
    EXPECT_EQ(changed, 0);
    image->backend = &kSoftwareRenderBackend;
}

}  // namespace
}  // namespace graph_test
