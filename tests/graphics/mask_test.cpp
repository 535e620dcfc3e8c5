// Masks on the software renderer: mask handles and their refusals, the mask screen's switch,
// and masked draws, which must land exactly where the unmasked draw would, but only where the
// mask lets them through.
#include <string>
#include <vector>

#include "graph_fixture.h"
#include "quarn/graphics/mask.h"
#include "quarn/graphics/soft/soft_backend.h"

namespace graph_test {
namespace {

constexpr uint32_t kBackground = 0x123456;

class MaskTest : public GraphTest {
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        // Every test starts from a screen filled with kBackground, so any pixel that still holds
        // it afterwards was not written by the draw.
        Fill(kBackground);
        // Mask drawing is wanted so that CreateMaskScreen turns masking on at once; the switch
        // test shows that with 0 the mask screen is created but masking stays off.
        g_drawSettings.maskDrawing = 1;
    }
    void TearDown() override
    {
        // The mask screen is ended and every mask removed before the base teardown, even when a
        // test stops part-way with a live mask screen.
        EndMaskScreen();
        RemoveAllMaskHandles();
        GraphTest::TearDown();
    }

    // The copy is row-major, so pixel (x, y) sits at index y * kScreenW + x, the same index the
    // masked-draw test compares by.
    std::vector<uint32_t> Screen() const
    {
        std::vector<uint32_t> pixels;
        for (int32_t y = 0; y < kScreenH; ++y) {
            for (int32_t x = 0; x < kScreenW; ++x) {
                pixels.push_back(At(x, y));
            }
        }
        return pixels;
    }
};

TEST_F(MaskTest, SwitchingWithoutAMaskScreenIsRefusedAndChangesNothing)
{
    // With no mask screen, both directions of the switch return -1 and leave the settings and the
    // draw target exactly as they were.
    EXPECT_EQ(SwitchMaskDrawing(1), -1);
    EXPECT_EQ(SwitchMaskDrawing(0), -1);
    EXPECT_EQ(g_drawSettings.maskDrawing, 1);
    EXPECT_EQ(g_drawSettings.maskingActive, 0);
    EXPECT_EQ(g_softDrawTarget, &g_screenImages.primary);
    EXPECT_EQ(FillMaskScreenArea(nullptr, 1), -1);
    // A commit with no masking active writes nothing.
    const PixelRect all{0, 0, kScreenW, kScreenH};
    EXPECT_EQ(CommitMaskedDrawArea(&all), 0);
    EXPECT_EQ(At(3, 3), kBackground);
}

TEST_F(MaskTest, MaskHandlesAreRefusedUnlessLiveAndOfTheirType)
{
    // The block count is taken before any mask exists, so the check after RemoveAllMaskHandles
    // shows that each mask's data went back to the allocator.
    const int32_t blocks = GetAllocatorTotals().blockCount;
    const int32_t kept = MakeMask(10, 3);
    const int32_t gone = MakeMask(4, 4);
    ASSERT_GE(kept, 0);
    ASSERT_GE(gone, 0);
    // A 10-pixel-wide mask is expected to have 12-byte rows, so its rows are padded past the
    // width.
    EXPECT_EQ(FindMaskRecord(kept)->pitch, 12);
    // The slot is read before removal, since the handle no longer resolves afterwards.
    const int32_t goneSlot = HandleSlotOf(gone);
    ASSERT_EQ(RemoveMaskHandle(gone), 0);
    const int32_t check = HandleCheckOf(kept);
    const struct {
        int32_t handle;
        const char* what;
    } refused[] = {
        {gone, "removed"},
        {MakeHandle(kHandleTypeLight, check, HandleSlotOf(kept)), "another type"},
        {MakeHandle(kHandleTypeMask, check, kMaskCapacity), "slot 512"},
        {MakeHandle(kHandleTypeMask, check, goneSlot + 1), "a free slot"},
        {MakeHandle(kHandleTypeMask, (check + 1) % kHandleCheckLimit, HandleSlotOf(kept)), "a stale check number"},
        {-1, "negative"},
    };
    // Each forged or dead handle must return -1 and leave the table alone; the live count then
    // shows that the kept mask survived every refusal.
    for (const auto& c : refused) {
        EXPECT_EQ(RemoveMaskHandle(c.handle), -1) << c.what;
    }
    EXPECT_EQ(MaskTable()->liveCount, 1) << "the live mask stays";
    // A zero width or a negative height is refused without creating a mask.
    EXPECT_EQ(MakeMask(0, 5), -1);
    EXPECT_EQ(MakeMask(5, -1), -1);
    // One more mask is left live, so RemoveAllMaskHandles has data to free.
    MakeMask(2, 2);
    RemoveAllMaskHandles();
    EXPECT_EQ(MaskTable()->liveCount, 0);
    EXPECT_EQ(GetAllocatorTotals().blockCount, blocks) << "every mask's data is freed";
}

TEST_F(MaskTest, DrawingGoesToTheWorkImageWhileMaskingIsActive)
{
    g_drawSettings.maskDrawing = 0;
    ASSERT_EQ(CreateMaskScreen(), 0);
    EXPECT_EQ(g_drawSettings.maskingActive, 0) << "mask drawing not wanted";
    // Switching on redirects software drawing to the mask screen's work image, and switching off
    // points it back at the primary image.
    EXPECT_EQ(SwitchMaskDrawing(1), 0);
    EXPECT_EQ(g_drawSettings.maskingActive, 1);
    EXPECT_EQ(g_softDrawTarget, &g_maskScreen.work);
    EXPECT_EQ(IsMaskDrawingOn(), 1);
    EXPECT_EQ(SwitchMaskDrawing(0), 0);
    EXPECT_EQ(g_softDrawTarget, &g_screenImages.primary);
    EndMaskScreen();
    EXPECT_EQ(g_maskScreen.bits, nullptr);
    // After EndMaskScreen the switch is refused again, as it is before any mask screen exists.
    EXPECT_EQ(SwitchMaskDrawing(1), -1);
}

// Every draw shape under a mask that blocks a band, plain and reversed: where the mask lets
// the draw through the screen is what the same draw gives unmasked, elsewhere it is as before.
TEST_F(MaskTest, MaskedDrawsLandOnlyWhereTheMaskLetsThrough)
{
    const int32_t graph = CodedGraph(6, 5);
    const struct {
        const char* what;
        int (*draw)(int32_t graph);
    } draws[] = {
        {"at", [](int32_t g) { return DrawGraphAt(3, 4, g, 0); }},
        {"stretched", [](int32_t g) { return DrawGraphStretched(2, 1, 30, 20, g, 0); }},
        {"mirrored", [](int32_t g) { return DrawGraphStretched(29, 3, 1, 22, g, 0); }},
        {"four corners", [](int32_t g) { return DrawGraphFourCorners(4.5f, 2, 27, 3, 25, 21.5f, 1, 18, g, 0); }},
    };
    // The band fills columns 8 to 19. With reverse 0 those columns are blocked; with reverse 1
    // every other column is blocked.
    const PixelRect band{8, 0, 20, kScreenH};
    for (int32_t reverse = 0; reverse < 2; ++reverse) {
        for (const auto& d : draws) {
            SCOPED_TRACE(std::string(d.what) + (reverse ? " reversed" : ""));
            Fill(kBackground);
            // This first pass draws with no mask to record the reference picture the masked pass
            // must match.
            ASSERT_EQ(d.draw(graph), 0);
            const std::vector<uint32_t> unmasked = Screen();

            Fill(kBackground);
            g_drawSettings.maskDrawing = 1;  // the end of the last mask screen switched it off
            ASSERT_EQ(CreateMaskScreen(), 0);
            ASSERT_EQ(g_drawSettings.maskingActive, 1);
            SetMaskReverse(reverse);
            ASSERT_EQ(FillMaskScreenArea(&band, 1), 0);
            ASSERT_EQ(d.draw(graph), 0);
            // The snapshot is taken only after EndMaskScreen, so the check is on what the primary
            // image holds once the mask screen has ended.
            EndMaskScreen();
            const std::vector<uint32_t> masked = Screen();

            int32_t failures = 0;
            int32_t drawn = 0;
            for (int32_t y = 0; y < kScreenH; ++y) {
                for (int32_t x = 0; x < kScreenW; ++x) {
                    const size_t i = static_cast<size_t>(y * kScreenW + x);
                    // The band test is exclusive-ored with reverse. For x = 10, reverse 0 gives
                    // blocked, reverse 1 gives open; for x = 25, the opposite.
                    const bool blocked = (x >= band.left && x < band.right) != (reverse == 1);
                    const uint32_t want = blocked ? kBackground : unmasked[i];
                    // This counts open pixels the draw really changed, so a mask that blocked
                    // everything could not pass unnoticed.
                    drawn += !blocked && unmasked[i] != kBackground ? 1 : 0;
                    // Every mismatch fails the test, but only the first four are reported, to keep
                    // the output short.
                    if (masked[i] != want && failures++ < 4) {
                        ADD_FAILURE() << "(" << x << ", " << y << ") holds " << std::hex << masked[i] << ", expected "
                                      << want;
                    }
                }
            }
            EXPECT_GT(drawn, 0) << "the mask lets some of the draw through";
        }
    }
}

// A graph target larger than the screen: the mask covers the screen only, so a draw beyond it
// writes nothing back, and nothing outside the mask's bytes is read.
TEST_F(MaskTest, DrawsIntoAGraphBeyondTheMaskScreenWriteNothingBack)
{
    // The canvas is twice the screen each way; target, size and clip are set by hand so that draws
    // reach past the mask screen.
    const int32_t canvas = CreateBlankGraph(kScreenW * 2, kScreenH * 2);
    const int32_t sprite = CodedGraph(4, 4);
    ASSERT_GE(canvas, 0);
    g_drawSettings.drawTarget = canvas;
    g_drawSettings.drawTargetWidth = kScreenW * 2;
    g_drawSettings.drawTargetHeight = kScreenH * 2;
    g_drawSettings.clip = PixelRect{0, 0, kScreenW * 2, kScreenH * 2};
    ASSERT_EQ(CreateMaskScreen(), 0);
    const MEMIMG& view = *SoftViewOf(FindGraphRecord(canvas));
    // Read before any draw, this is the value an untouched pixel of the blank canvas holds.
    const uint32_t before = Pixel(view, 50, 40);
    EXPECT_EQ(DrawGraphAt(kScreenW + 10, kScreenH + 10, sprite, 0), 0);
    EXPECT_EQ(Pixel(view, kScreenW + 10, kScreenH + 10), before);
    // The 4 x 4 sprite at (W - 2, H - 2) straddles the mask screen's corner. Its pixel (0, 0)
    // lands inside, while its pixel (2, 2), at (W, H), falls outside and stays unwritten.
    EXPECT_EQ(DrawGraphAt(kScreenW - 2, kScreenH - 2, sprite, 0), 0);
    EXPECT_EQ(Pixel(view, kScreenW - 2, kScreenH - 2), Code(0, 0)) << "inside the mask screen it lands";
    EXPECT_EQ(Pixel(view, kScreenW, kScreenH), before) << "past its edge it does not";
    EndMaskScreen();
    DestroyGraph(canvas);
}

}  // namespace
}  // namespace graph_test
