/*
 * Checks the library's font layer on a 300 x 60 software screen. It covers font handles, the
 * standard font, measuring, the glyph cache, masks, blending, edges, targets of other depths and
 * the screen log. Before each test the FontTest fixture resets font state, starts the window and
 * graphics, selects the back screen and clears it to black; teardown ends the screen and resets
 * font state again, so each test starts from a fresh font table. Canvas is a second 32-bit target
 * of the same size, selected by pointing g_softDrawTarget at it. Tests read pixels back and
 * compare them with fixed expectations, with GDI's rendering, or with a second drawing of the same
 * text.
 */
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quarn/font/font.h"
#include "quarn/graphics/graph.h"
#include "quarn/graphics/soft/soft_graph.h"
#include "quarn/graphics/graphics.h"
#include "quarn/graphics/mask.h"
#include "quarn/graphics/graphics_win.h"
#include "quarn/runtime/runtime.h"
#include "quarn/system/system.h"
#include "quarn/graphics/soft/soft_backend.h"

#include "../core/log_capture.h"
#include "tests/graphics/screen_fixture.h"

namespace {

// The size of the screen, every Canvas and the GDI bitmap, so a pixel at (x, y) sits at index y *
// kWidth + x in each of them.
constexpr int kWidth = 300;
constexpr int kHeight = 60;

// A draw target of the screen's size besides the screen.
struct Canvas {
    // Value-initialised so the destructor's release sees an empty image if creation failed.
    MEMIMG image{};
    Canvas()
    {
        // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a
        // constructor; a failure is recorded and construction goes on.
        EXPECT_EQ(CreatePlainMemImg(&image, kWidth, kHeight, kMemImgXrgb32), 0);
        // Cleared to 0 so that any non-zero pixel read later counts as ink from the test's own
        // drawing.
        FillMemImgPixels(&image, nullptr, 0);
    }
    ~Canvas()
    {
        // Hands the target back to the screen before the image is released, so a test that called
        // Target never leaves g_softDrawTarget pointing at a released image.
        if (g_softDrawTarget == &image) g_softDrawTarget = &g_screenImages.primary;
        ReleaseMemImgRef(&image);
    }
    // Copying is deleted because each Canvas releases its image in its destructor; a copy would
    // release the same image a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // The tests compare this value with 0x00RRGGBB constants such as 0xFFFFFF and 0xFF0000.
    uint32_t At(int x, int y) const { return PixelOf(image, x, y); }
};

// The application's screen: a 300 x 60 x 32 window on the software renderer, the library's
// graphics started (and with it the font system), the back screen as draw target.
class FontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the screen starts as well as in TearDown, so font state left by a test that
        // stopped early does not reach the next one.
        ResetFontState();
        // ASSERT_NO_FATAL_FAILURE stops SetUp as soon as a helper hits a fatal assertion, rather
        // than starting graphics on a screen that failed.
        ASSERT_NO_FATAL_FAILURE(PrepareSoftwareScreen(kWidth, kHeight, L"font test"));
        ASSERT_NO_FATAL_FAILURE(StartWindowAndGraphics());
        // -2 selects the back screen, the image Screen() reads.
        ASSERT_EQ(SelectDrawTarget(-2), 0);
        ASSERT_TRUE(TestMemImgValid(&g_screenImages.primary));
        // Cleared to black so the pixel scans count only this test's ink.
        FillMemImgPixels(&g_screenImages.primary, nullptr, 0);
    }
    void TearDown() override
    {
        // The screen ends before the font reset, the reverse of the order in SetUp.
        EndSoftwareScreen();
        ResetFontState();
    }
    // Reads the primary screen image; after SetUp this is the back screen the tests draw on.
    static uint32_t Screen(int x, int y) { return PixelOf(g_screenImages.primary, x, y); }
    // Sets the software target directly instead of going through SelectDrawTarget; Canvas's
    // destructor undoes it.
    static void Target(Canvas& canvas) { g_softDrawTarget = &canvas.image; }
    // The application's settings for its text.
    static void ApplicationSettings()
    {
        // Thickness 0, anti-aliased, face meiryo and size 20; GdiReference is called with the same
        // face and height so the two renderings can be compared.
        SetStandardFontThickness(0);
        SetStandardFontKind(kFontAntialiased);
        SetStandardFontFace(L"meiryo", -1);
        SetStandardFontSize(20);
    }
    // Runs DrawTextCore in measure mode and returns {total, size[0], size[1]}. The size starts at
    // -1 so an unwritten field shows. Across, the tests expect {length, length, cell height};
    // down, {length, cell height, length}. For example "AB" with spacing 3 gives advA + advB + 6
    // for the length.
    static std::vector<int> Measure(const wchar_t* text, int32_t font, int vertical = 0)
    {
        int32_t size[2] = {-1, -1};
        // Only the text, the font and the direction vary between calls; the remaining fields of
        // the run are held fixed.
        const TextRun run{text, -1, font, 0, 0, vertical, 0xFFFFFF, 0, nullptr, 1.0, 1.0, nullptr};
        const int32_t total = DrawTextCore(run, kTextMeasure, size);
        return {total, size[0], size[1]};
    }
};

// GDI's own anti-aliased rendering of the strings, white on black, as 0x00RRGGBB pixels.
std::vector<uint32_t> GdiReference(const wchar_t* face, int height, const wchar_t* const* texts, const POINT* at,
                                   int count)
{
    // A negative height makes the DIB top-down, so row y of the bits matches row y of the screen
    // and the same y * kWidth + x index works for both.
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = kWidth;
    bi.bmiHeader.biHeight = -kHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    // A memory DC compatible with the screen, into which the DIB is selected.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    std::vector<uint32_t> out(kWidth * kHeight, 0);
    // If the DIB cannot be made, the all-black result makes the caller's ASSERT_GT(theirs, 0)
    // fail.
    if (dib == nullptr) {
        DeleteDC(dc);
        return out;
    }
    // Cleared to black to match the cleared screen, since only the text is drawn over it.
    std::memset(bits, 0, kWidth * kHeight * 4);
    HGDIOBJ oldBitmap = SelectObject(dc, dib);
    // A positive height asks GDI for that cell height. ANTIALIASED_QUALITY matches the
    // kFontAntialiased kind the application settings choose.
    HFONT font = CreateFontW(height, 0, 0, 0, 0, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FIXED_PITCH, face);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(255, 255, 255));
    // Transparent background mode writes only glyph ink, leaving the black around it.
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < count; ++i) TextOutW(dc, at[i].x, at[i].y, texts[i], lstrlenW(texts[i]));
    // GdiFlush makes batched GDI drawing reach the DIB bits before they are read.
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    // The top byte is masked off so the values compare as 0x00RRGGBB like the screen pixels.
    for (int i = 0; i < kWidth * kHeight; ++i) out[i] = p[i] & 0xFFFFFF;
    // The original objects are selected back before the font and bitmap are deleted, so neither is
    // deleted while still selected into the DC.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(font);
    DeleteObject(dib);
    DeleteDC(dc);
    return out;
}

TEST_F(FontTest, ApplicationTextIsWhiteInsideItsBoxesAndCoversLikeGdi)
{
    ApplicationSettings();
    // The handle made from the settings just applied; it is measured below to get the text boxes.
    const int32_t font = GetStandardFontHandle();
    ASSERT_TRUE(IsFontHandleValid(font));
    const wchar_t* texts[] = {L"0day 00:00:00", L"[F5]Reset"};
    const POINT at[] = {{10, 10}, {10, 30}};
    // Drawn at the same points as at[], so the boxes measured below enclose the ink.
    ASSERT_EQ(DrawTextWithStandardFont(10, 10, texts[0], 0xFFFFFF, 0), 0);
    ASSERT_EQ(DrawTextWithStandardFont(10, 30, texts[1], 0xFFFFFF, 0), 0);

    RECT boxes[2];
    for (int i = 0; i < 2; ++i) {
        // size[1] is the width and size[2] the height of the run, giving each string's box from
        // its start point.
        const std::vector<int> size = Measure(texts[i], font);
        ASSERT_GT(size[1], 0);
        boxes[i] = RECT{at[i].x, at[i].y, at[i].x + size[1], at[i].y + size[2]};
    }
    int white = 0;
    long ours = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = Screen(x, y);
            // Black pixels are skipped; every other pixel must lie in one of the two boxes.
            if (p == 0) continue;
            const POINT pt{x, y};
            ASSERT_TRUE(PtInRect(&boxes[0], pt) || PtInRect(&boxes[1], pt)) << "ink at " << x << "," << y;
            const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // White text on black must give equal channels; any colour cast means the coverage was
            // not applied evenly.
            ASSERT_TRUE(r == g && g == b) << "white on black stays grey at " << x << "," << y;
            white += p == 0xFFFFFF;
            // The green channel is summed as the coverage measure for the GDI comparison.
            ours += g;
        }
    }
    // At least 40 pixels must reach full white, so coverage is not capped below 255.
    EXPECT_GE(white, 40) << "fully covered pixels reach (255, 255, 255)";

    // GDI's rendering of the same strings in the same face: the ink covers about the same
    // amount and the same places.
    const std::vector<uint32_t> gdi = GdiReference(L"meiryo", 20, texts, at, 2);
    long theirs = 0;
    int both = 0, either = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // GDI's green channel taken as its coverage, as for the library's pixels above.
            const uint32_t g = (gdi[y * kWidth + x] >> 8) & 0xFF;
            theirs += g;
            // A pixel counts as ink at 128 or more, that is at least half covered.
            const bool inkOurs = ((Screen(x, y) >> 8) & 0xFF) >= 128;
            const bool inkTheirs = g >= 128;
            both += inkOurs && inkTheirs;
            either += inkOurs || inkTheirs;
        }
    }
    ASSERT_GT(theirs, 0);
    // Total coverage must lie between 0.75 and 1.33 of GDI's, roughly within a third either way.
    const double ratio = static_cast<double>(ours) / static_cast<double>(theirs);
    EXPECT_GT(ratio, 0.75) << ours << " " << theirs;
    EXPECT_LT(ratio, 1.33) << ours << " " << theirs;
    // Overlap over union of the ink sets: above 0.6 means the ink lies in much the same places,
    // not only in the same amount.
    EXPECT_GT(static_cast<double>(both) / either, 0.6) << both << " of " << either;
}

TEST_F(FontTest, StandardFontStartsFromTheDefaultsAndLogsTheReset)
{
    LogCapture log;
    // The reset must log its start line and its success line, both checked below.
    ResetFontSystem();
    EXPECT_TRUE(log.Contains(L"フォントの初期化を行います\n"));
    EXPECT_TRUE(log.Contains(L"フォントの初期化は正常に終了しました\n"));
    const int32_t font = GetStandardFontHandle();
    ASSERT_TRUE(IsFontHandleValid(font));
    EXPECT_EQ(QueryFontHeight(font), 16);
    // Prefilled with "x" so the empty-face check proves the call wrote the buffer.
    wchar_t face[kFontFaceUnits] = L"x";
    int32_t size = 0, thickness = 0;
    EXPECT_EQ(GetFontFaceSizeThickness(face, &size, &thickness, font), 0);
    EXPECT_EQ(std::wstring(face), L"");
    EXPECT_EQ(thickness, 6);
    // Only the standard font is live after the reset.
    EXPECT_EQ(GetFontTable()->liveCount, 1);

    // Ending the font system removes every font, and the standard handle stops being valid.
    EndFontSystem();
    EXPECT_EQ(GetFontTable()->liveCount, 0);
    EXPECT_FALSE(IsFontHandleValid(font));
}

TEST_F(FontTest, StandardFontKeepsOneHandleAcrossFrames)
{
    ApplicationSettings();
    const int32_t font = GetStandardFontHandle();
    ASSERT_TRUE(IsFontHandleValid(font));
    uint16_t allocations = 0;
    // Sixty frames re-apply the same settings and draw, as an application loop does each frame.
    for (int frame = 0; frame < 60; ++frame) {
        SetStandardFontFace(L"meiryo", -1);
        SetStandardFontSize(20);
        ASSERT_EQ(DrawTextWithStandardFont(10, 10, L"0day 00:00:01", 0xFFFFFF, 0), 0);
        ASSERT_EQ(GetStandardFontHandle(), font) << "frame " << frame;
        // The allocator id is recorded after frame 0, once the glyphs are cached; later frames
        // must not move it.
        if (frame == 0) allocations = GetAllocatorTotals().nextId;
    }
    EXPECT_EQ(GetFontTable()->liveCount, 1);
    EXPECT_EQ(GetAllocatorTotals().nextId, allocations) << "cached glyphs and short text allocate nothing";

    // A setting that differs makes a new font, once.
    SetStandardFontSize(21);
    const int32_t bigger = GetStandardFontHandle();
    EXPECT_NE(bigger, font);
    EXPECT_FALSE(IsFontHandleValid(font));
    EXPECT_EQ(QueryFontHeight(bigger), 21);
    // Setting the same size again keeps the handle.
    SetStandardFontSize(21);
    EXPECT_EQ(GetStandardFontHandle(), bigger);

    // Size and thickness back to their defaults; the face argument is not read.
    SetStandardFontSizeAndThickness(L"Ignored", -1, -1);
    wchar_t face[kFontFaceUnits] = {};
    int32_t size = 0, thickness = 0;
    GetFontFaceSizeThickness(face, &size, &thickness, GetStandardFontHandle());
    EXPECT_EQ(std::wstring(face), L"meiryo");
    EXPECT_EQ(size, 16);
    EXPECT_EQ(thickness, 6);

    // A null face gives the empty default face, and still only one font is live.
    SetStandardFontFace(nullptr, -1);
    // Null size and thickness pointers are accepted when only the face is wanted.
    GetFontFaceSizeThickness(face, nullptr, nullptr, GetStandardFontHandle());
    EXPECT_EQ(std::wstring(face), L"");
    EXPECT_EQ(GetFontTable()->liveCount, 1);
}

TEST_F(FontTest, FontBlocksCarryNoSourceNameOrLine)
{
    // The library's blocks are recorded with an empty source name and line 0.
    const int32_t f = CreateFontToHandle(nullptr, 12, -1, kFontAntialiased, -1, -1, 0, -1, -1);
    ASSERT_GE(f, 0);
    const FontRecord* font = GetFontRecord(f);
    ASSERT_NE(font, nullptr);
    for (const void* block : {static_cast<const void*>(font), static_cast<const void*>(font->memoryCache)}) {
        ASSERT_NE(block, nullptr);
        // Each block is preceded by its AllocationRecord, so stepping back one record from the
        // block's address reaches its header.
        const auto* record = static_cast<const AllocationRecord*>(block) - 1;
        EXPECT_STREQ(record->head.sourceTail, "");
        EXPECT_EQ(record->head.line, 0);
    }
    EXPECT_EQ(DestroyFontHandle(f), 0);
}

TEST_F(FontTest, HandleRefusals)
{
    LogCapture log;
    std::vector<int32_t> fonts;
    // Starts at 1 because the standard font already holds a slot, so kFontSlots - 1 creations fill
    // the table.
    for (int i = 1; i < kFontSlots; ++i) {
        const int32_t f = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
        ASSERT_GE(f, 0) << i;
        fonts.push_back(f);
    }
    // The next creation finds no slot and logs the limit.
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1), -1);
    EXPECT_TRUE(log.Contains(L"作成できるフォントハンドル数 40 の限界を超えました\n"));

    const int32_t gone = fonts[4];
    // A second destroy of the same handle is refused.
    EXPECT_EQ(DestroyFontHandle(gone), 0);
    EXPECT_EQ(DestroyFontHandle(gone), -1);
    // Slots and check numbers from a caller are checked; an occupied slot is refused.
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, 40, -1), -1);
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -2, -1), -1);
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, 2048), -1);
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -2), -1);
    EXPECT_EQ(CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, HandleSlotOf(fonts[5]), -1), -1);
    // None of the refused creations added a font.
    EXPECT_EQ(GetFontTable()->liveCount, kFontSlots - 1);

    // The freed slot is taken again; the old handle stays refused everywhere.
    const int32_t reused = CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1, -1);
    ASSERT_GE(reused, 0);
    EXPECT_EQ(HandleSlotOf(reused), HandleSlotOf(gone));
    EXPECT_NE(reused, gone);
    // Three bad handles: the stale one, -1, and one with the reused slot and check number but the
    // graph handle type.
    for (int32_t bad : {gone, -1, MakeHandle(kHandleTypeGraph, HandleCheckOf(reused), HandleSlotOf(reused))}) {
        EXPECT_EQ(GetFontRecord(bad), nullptr);
        EXPECT_EQ(IsFontHandleValid(bad), 0);
        EXPECT_EQ(QueryFontHeight(bad), -1);
        EXPECT_EQ(SetFontCharSpacing(2, bad), -1);
        EXPECT_EQ(GetFontFaceSizeThickness(nullptr, nullptr, nullptr, bad), -1);
        EXPECT_EQ(WatchFontDeletion(bad, nullptr), -1);
        EXPECT_EQ(ClearGlyphCache(bad), -1);
        EXPECT_EQ(PrepareGlyphList(-1, bad, L"a", nullptr, nullptr), -1);
        // Measuring with a bad handle returns -1 as the total.
        EXPECT_EQ(Measure(L"a", bad)[0], -1);
    }
    // Cleared so the exact-match check below sees only this draw's log line.
    log.texts.clear();
    EXPECT_EQ(DrawTextWithFont(0, 0, L"a", 0xFFFFFF, gone, 0, 0), -1);
    EXPECT_EQ(log.Joined(), L"フォントハンドル値が異常です\n");
    log.texts.clear();
    // Empty or null text returns 0 before the handle is looked at, and logs nothing.
    EXPECT_EQ(DrawTextWithFont(0, 0, L"", 0xFFFFFF, gone, 0, 0), 0) << "empty text is not looked at";
    EXPECT_EQ(DrawTextWithFont(0, 0, nullptr, 0xFFFFFF, gone, 0, 0), 0);
    EXPECT_TRUE(log.texts.empty());
}

TEST_F(FontTest, FontsWhoseCacheCannotBeHeldAreRefused)
{
    LogCapture log;
    // Counts taken first so the refusals can be shown to leave no font and no block behind.
    const int32_t live = GetFontTable()->liveCount;
    const int32_t blocks = GetAllocatorTotals().blockCount;
    // Edge sizes whose cells outgrow the glyph records, or whose cache outgrows 32 bits.
    for (int32_t edge : {10000, 20000, 0x7FFFFFFF}) {
        EXPECT_EQ(CreateFontToHandle(nullptr, 16, -1, kFontEdge, -1, edge, 0, -1, -1), -1) << edge;
    }
    EXPECT_TRUE(log.Contains(L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle\n"));
    EXPECT_EQ(GetFontTable()->liveCount, live);
    EXPECT_EQ(GetAllocatorTotals().blockCount, blocks) << "nothing of the refused fonts is left";
    // A thick edge that fits still makes a font.
    const int32_t thick = CreateFontToHandle(nullptr, 16, -1, kFontEdge, -1, 40, 0, -1, -1);
    ASSERT_GE(thick, 0);
    // Drawn with a red edge to show the large cache is usable.
    EXPECT_EQ(DrawTextWithFont(0, 0, L"A", 0xFFFFFF, thick, 0xFF0000, 0), 0);
}

// Masked text, across and down: where the mask lets it through the screen holds what the
// same text gives unmasked, so the area prepared and committed covers the whole text.
TEST_F(FontTest, MaskedTextLandsOnlyWhereTheMaskLetsThrough)
{
    // Plain text, so every pixel is either full ink or black and comparisons are exact.
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontPlain, -1, -1, 0, -1, -1);
    // The clip ends at x 200; the extra draw at x 200 further down must leave nothing.
    ASSERT_EQ(SetDrawClipRect(0, 0, 200, 50), 0);
    // A band from x 30 to 60, full height, marked with mask value 1; the test expects black there.
    const PixelRect band{30, 0, 60, kHeight};
    const auto screen = [] {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) pixels.push_back(Screen(x, y));
        return pixels;
    };
    // One pass across, one down, each with its own unmasked reference.
    for (int vertical = 0; vertical < 2; ++vertical) {
        SCOPED_TRACE(vertical ? "down" : "across");
        FillMemImgPixels(&g_screenImages.primary, nullptr, 0);
        ASSERT_EQ(DrawTextWithFont(10, 12, L"Mask", 0xFFFFFF, font, 0, vertical), 0);
        // The unmasked drawing is the reference for every pixel the mask lets through.
        const std::vector<uint32_t> unmasked = screen();

        FillMemImgPixels(&g_screenImages.primary, nullptr, 0);
        // Mask drawing is switched on before the mask screen is made and the band filled.
        g_drawSettings.maskDrawing = 1;
        ASSERT_EQ(CreateMaskScreen(), 0);
        ASSERT_EQ(FillMaskScreenArea(&band, 1), 0);
        ASSERT_EQ(DrawTextWithFont(10, 12, L"Mask", 0xFFFFFF, font, 0, vertical), 0);
        // Drawn outside the reference, so any ink it left would fail the comparison.
        EXPECT_EQ(DrawTextWithFont(200, 5, L"Mask", 0xFFFFFF, font, 0, 0), 0) << "right of the clip";
        // The mask ends before the screen is read.
        EndMaskScreen();
        const std::vector<uint32_t> masked = screen();

        int ink = 0;
        int failures = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = static_cast<size_t>(y * kWidth + x);
                const bool blocked = x >= band.left && x < band.right;
                // Inside the band the pixel must stay black; outside, it must equal the unmasked
                // reference.
                const uint32_t want = blocked ? 0u : unmasked[i];
                ink += !blocked && unmasked[i] != 0 ? 1 : 0;
                // The first mismatch already fails the test; only four are reported, to keep the
                // output short.
                if (masked[i] != want && failures++ < 4) {
                    ADD_FAILURE() << "(" << x << ", " << y << ") holds " << std::hex << masked[i] << ", expected "
                                  << want;
                }
            }
        }
        EXPECT_GT(ink, 10) << "some of the text is let through";
    }
}

TEST_F(FontTest, RecreatingAllFontsKeepsHandlesAndSpacing)
{
    const int32_t a = CreateFontToHandle(L"meiryo", 18, 3, kFontAntialiased, -1, -1, 0, -1, -1);
    const int32_t b = CreateFontToHandle(nullptr, 14, -1, kFontEdge, -1, 2, 1, -1, -1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Spacing 3 on a must survive the recreation.
    SetFontCharSpacing(3, a);
    // Static: the fixture's end destroys a font still watched when the test stops early.
    static int32_t flag;
    // Set to 7 so the check below shows registering the watch writes 0.
    flag = 7;
    ASSERT_EQ(WatchFontDeletion(b, &flag), 0);
    EXPECT_EQ(flag, 0);
    const int32_t standard = GetStandardFontHandle();

    // Recreating all fonts keeps every handle, its settings and its watcher, and destroys none.
    EXPECT_EQ(RecreateAllFonts(), 0);
    EXPECT_EQ(flag, 0) << "no font was destroyed";
    for (int32_t h : {a, b, standard}) EXPECT_TRUE(IsFontHandleValid(h));
    EXPECT_EQ(GetFontRecord(a)->spacing, 3);
    EXPECT_EQ(GetFontRecord(a)->size, 18);
    EXPECT_EQ(GetFontRecord(a)->kind, kFontAntialiased);
    EXPECT_EQ(GetFontRecord(b)->kind, kFontEdge);
    EXPECT_EQ(GetFontRecord(b)->edgeSize, 2);
    EXPECT_EQ(GetFontRecord(b)->italic, 1);
    EXPECT_EQ(GetFontRecord(b)->deletionFlag, &flag) << "the watcher still watches";
    EXPECT_EQ(GetFontTable()->liveCount, 3);
    EXPECT_EQ(DestroyFontHandle(b), 0);
    // Destroying the watched font sets the flag to 1.
    EXPECT_EQ(flag, 1) << "the watcher is told when the font goes";
}

TEST_F(FontTest, EdgeTextSurroundsItsBody)
{
    // Kind -1 with edge size 1 gives a plain font, so an edge size alone does not pick the edge
    // kind.
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, -1, -1, 1, 0, -1, -1);
    ASSERT_EQ(GetFontRecord(font)->kind, kFontPlain);
    DestroyFontHandle(font);
    const int32_t edged = CreateFontToHandle(L"meiryo", 20, 0, kFontEdge, -1, 1, 0, -1, -1);
    ASSERT_EQ(DrawTextWithFont(10, 10, L"Edge", 0xFFFFFF, edged, 0xFF0000, 0), 0);
    int white = 0, red = 0;
    // The scan skips the outer row and column so each pixel's four neighbours are inside the
    // image.
    for (int y = 1; y < kHeight - 1; ++y) {
        for (int x = 1; x < kWidth - 1; ++x) {
            const uint32_t p = Screen(x, y);
            // The edge kind has no partial coverage, only black, white body and red edge.
            ASSERT_TRUE(p == 0 || p == 0xFFFFFF || p == 0xFF0000) << std::hex << p;
            if (p == 0xFFFFFF) {
                ++white;
                // Every body pixel has a non-black pixel on all four sides, so the body is never
                // bare against the background.
                for (const POINT d : {POINT{-1, 0}, POINT{1, 0}, POINT{0, -1}, POINT{0, 1}})
                    ASSERT_NE(Screen(x + d.x, y + d.y), 0u) << "bare body pixel at " << x << "," << y;
            }
            red += p == 0xFF0000;
        }
    }
    EXPECT_GT(white, 30);
    // The edge must be substantial, more than half as many pixels as the body.
    EXPECT_GT(red, white / 2);

    // Anti-aliased with edge: a solid body, a solid edge and mixes between them.
    Canvas soft;
    Target(soft);
    const int32_t smooth = CreateFontToHandle(L"meiryo", 20, 0, kFontAntialiasedEdge, -1, 2, 0, -1, -1);
    ASSERT_EQ(DrawTextWithFont(10, 10, L"Edge", 0xFFFFFF, smooth, 0xFF0000, 0), 0);
    int body = 0, edge = 0, mixed = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = soft.At(x, y);
            body += p == 0xFFFFFF;
            edge += p == 0xFF0000;
            // A mix of white body and red edge keeps red at 0xFF with green and blue partly set;
            // mixes with the black background lower the red and are not counted.
            mixed += p != 0 && (p >> 16) == 0xFF && (p & 0xFFFF) != 0 && (p & 0xFFFF) != 0xFFFF;
        }
    }
    EXPECT_GT(body, 10);
    EXPECT_GT(edge, 10);
    EXPECT_GT(mixed, 5);
}

TEST_F(FontTest, BlendedPlainTextGoesThroughTheWorkImage)
{
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontPlain, -1, -1, 0, -1, -1);
    // A dark blue background, so blended pixels are told apart from untouched ones.
    FillMemImgPixels(&g_screenImages.primary, nullptr, 0x000040);
    // Alpha 128 of 255 makes white on a red channel of 0 come out at about 255 * 128 / 255 = 128,
    // checked as 0x7E to 0x81 to allow for rounding.
    g_drawSettings.blendMode = kBlendModeAlpha;
    g_drawSettings.blendParam = 128;
    ASSERT_EQ(DrawTextWithFont(10, 10, L"Half", 0xFFFFFF, font, 0, 0), 0);
    int half = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = Screen(x, y);
            // Plain text has no partial coverage, so every pixel is either untouched or half
            // blended.
            ASSERT_TRUE(p == 0x000040 || ((p >> 16) >= 0x7E && (p >> 16) <= 0x81)) << std::hex << p;
            half += p != 0x000040;
        }
    }
    EXPECT_GT(half, 30);
    // The clip must be back at the full width and the bright colour unset after blending.
    EXPECT_EQ(g_drawSettings.clip.right, kWidth) << "the clip is restored";
    EXPECT_EQ(g_drawSettings.brightColor, kNoBrightColor);
}

// The red channel of a pixel of a 16-bit or 32-bit image, scaled to 0..255, and whether the
// pixel holds anything but red.
struct RedPixel {
    // The red channel scaled to 0..255.
    int red;
    // Whether green or blue is non-zero.
    bool other;
};
RedPixel RedAt(const MEMIMG& image, int x, int y)
{
    // RGB565: red is the top 5 bits, scaled by 255 / 31, so 31 gives 255 and 16 gives 131; green
    // and blue are the low 11 bits.
    if (image.store->kind == kMemImgRgb565) {
        uint16_t p = 0;
        // Read through memcpy at row pitch * y plus 2 bytes per pixel.
        std::memcpy(&p, image.pixels + ptrdiff_t{image.store->pitch} * y + 2 * x, 2);
        return {(p >> 11) * 255 / 31, (p & 0x07FF) != 0};
    }
    const uint32_t p = PixelOf(image, x, y);
    return {static_cast<int>(p >> 16), (p & 0xFFFF) != 0};
}

TEST_F(FontTest, TextIntoAGraphOfAnotherDepthTakesItsColourForm)
{
    // A 16-bit graph on the 32-bit screen and a 32-bit graph on a 16-bit screen: red must
    // land as the graph's red on the direct path (plain text) and through a work image of
    // the graph's depth (anti-aliased, and blended).
    for (const int screenBits : {32, 16}) {
        SCOPED_TRACE(screenBits);
        // The second pass switches the screen to 16 bits first.
        if (screenBits == 16) {
            ASSERT_EQ(ApplyScreenModeChange(kWidth, kHeight, 16, 0, 60), 0);
        }
        const int graphBits = screenBits == 32 ? 16 : 32;
        // The graph takes the other depth; the setting goes back to 0 at once so later graphs take
        // the default.
        SetNewGraphColorBits(graphBits);
        const int32_t graph = CreateBlankGraph(kWidth, kHeight);
        SetNewGraphColorBits(0);
        ASSERT_GE(graph, 0);
        // The graph's pixel image, read directly with RedAt.
        const MEMIMG& view = *SoftViewOf(FindGraphRecord(graph));
        ASSERT_EQ(view.store->kind, graphBits == 16 ? kMemImgRgb565 : kMemImgXrgb32);
        ASSERT_EQ(SelectDrawTarget(graph), 0);
        struct Case {
            int32_t kind;
            BlendMode mode;
            int32_t param;
        };
        for (const Case c : {Case{kFontPlain, kBlendModeNone, 255}, Case{kFontAntialiased, kBlendModeNone, 255},
                             Case{kFontPlain, kBlendModeAlpha, 128}}) {
            // The image is cleared before each case so each count covers that case alone.
            FillMemImgPixels(const_cast<MEMIMG*>(&view), nullptr, 0);
            g_drawSettings.blendMode = c.mode;
            g_drawSettings.blendParam = c.param;
            const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, c.kind, -1, -1, 0, -1, -1);
            // PackScreenColor gives red in the screen's current colour form.
            ASSERT_EQ(DrawTextWithFont(10, 10, L"Red", PackScreenColor(255, 0, 0), font, 0, 0), 0);
            int red = 0;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const RedPixel p = RedAt(view, x, y);
                    ASSERT_FALSE(p.other)
                        << "only red, kind " << c.kind << " mode " << c.mode << " at " << x << "," << y;
                    // Unblended cases count pixels reaching 255; the half-alpha case counts those
                    // of 120 or more, around the expected 128.
                    red += p.red >= (c.mode == kBlendModeAlpha ? 120 : 255);
                }
            }
            EXPECT_GT(red, 10) << "kind " << c.kind << " mode " << c.mode;
            DestroyFontHandle(font);
        }
        // Blending is reset and the back screen reselected before the graph is destroyed and the
        // screen depth changes.
        g_drawSettings.blendMode = kBlendModeNone;
        g_drawSettings.blendParam = 255;
        ASSERT_EQ(SelectDrawTarget(-2), 0);
        DestroyGraph(graph);
    }
}

TEST_F(FontTest, TargetsTextCannotGoIntoAreRefusedAloud)
{
    // Paletted and single-channel images take no text; an image with its own alpha takes
    // no text that is blended in (anti-aliased here). Each is refused untouched.
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    struct Case {
        int kind, paletted, alpha;
        const wchar_t* line;
    };
    // The paletted and single-channel cases expect the same log line.
    const wchar_t* const noText = L"テキストを描画できない描画先が選ばれています\n";
    for (const Case c : {Case{kMemImgXrgb32, 1, 0, noText}, Case{kMemImgGrey8, 0, 0, noText},
                         Case{kMemImgXrgb32, 0, 1, L"アルファチャンネル付きの描画先にはテキストを合成できません\n"}}) {
        // kind * 10 + paletted * 2 + alpha gives each case its own trace value.
        SCOPED_TRACE(c.kind * 10 + c.paletted * 2 + c.alpha);
        MEMIMG image{};
        ASSERT_EQ(CreateMemImgWithOptions(&image, kWidth, kHeight, -1, 0, c.kind, c.paletted, c.alpha, 0, nullptr), 0);
        // Pitch times height is the full pixel buffer, zeroed and then checked untouched.
        const size_t bytes = size_t(image.store->pitch) * kHeight;
        std::memset(image.pixels, 0, bytes);
        g_softDrawTarget = &image;
        {
            // A log scoped to the draw, so each case's check sees only its own line.
            LogCapture log;
            EXPECT_EQ(DrawTextWithFont(10, 10, L"Hi", 0xFFFFFF, font, 0, 0), -1);
            EXPECT_TRUE(log.Contains(c.line)) << log.Joined().size();
        }
        g_softDrawTarget = &g_screenImages.primary;
        // Every byte must still be zero: a refused draw writes nothing.
        EXPECT_EQ(std::count(image.pixels, image.pixels + bytes, 0), static_cast<ptrdiff_t>(bytes));
        ReleaseMemImgRef(&image);
    }
}

TEST_F(FontTest, BlendedTextNeedsABlendImageOnlyAsLargeAsTheText)
{
    // A blend graph smaller than the screen but covering the text weighs it; one smaller
    // than the text is refused with a log line.
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontPlain, -1, -1, 0, -1, -1);
    // 120 x 40 covers "Hi" drawn at (10, 10); 4 x 4 does not.
    const int32_t cover = CreateBlankGraph(120, 40);
    const int32_t tiny = CreateBlankGraph(4, 4);
    ASSERT_GE(cover, 0);
    ASSERT_GE(tiny, 0);
    BuildBlendMaskAlphaTable(0, 255);  // every mask value weighs fully
    g_drawSettings.blendMode = kBlendModeAlpha;
    g_drawSettings.blendParam = 128;
    // The blend graph weighs the blended text.
    g_drawSettings.blendGraph = cover;
    ASSERT_EQ(DrawTextWithFont(10, 10, L"Hi", 0xFFFFFF, font, 0, 0), 0);
    int drawn = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) drawn += Screen(x, y) != 0;
    EXPECT_GT(drawn, 10);

    LogCapture log;
    // A blend graph smaller than the text is refused and the screen must stay black.
    g_drawSettings.blendGraph = tiny;
    FillMemImgPixels(&g_screenImages.primary, nullptr, 0);
    EXPECT_EQ(DrawTextWithFont(10, 10, L"Hi", 0xFFFFFF, font, 0, 0), -1);
    EXPECT_TRUE(log.Contains(L"ブレンド画像がテキストの描画範囲より小さいため描画できません\n"));
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(Screen(x, y), 0u);
    // Restored so the fixture's teardown does not meet the blend settings.
    g_drawSettings.blendGraph = -1;
    g_drawSettings.blendMode = kBlendModeNone;
    g_drawSettings.blendParam = 255;
}

TEST_F(FontTest, BlendedTextWithoutAWorkImageIsRefusedAloud)
{
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    // Releasing the work image that the anti-aliased path logs as missing makes the draw fail.
    ReleaseMemImgRef(&g_screenImages.workAlpha);
    LogCapture log;
    EXPECT_EQ(DrawTextWithFont(10, 10, L"Hi", 0xFFFFFF, font, 0, 0), -1);
    EXPECT_TRUE(log.Contains(L"テキスト描画用の作業イメージがありません\n"));
}

TEST_F(FontTest, BrightColourTintsTextOnBothPaths)
{
    // A red bright colour times white text leaves only red, on the plain path and the anti-aliased
    // path alike.
    g_drawSettings.brightColor = 0xFF0000;
    const int32_t plain = CreateFontToHandle(L"meiryo", 20, 0, kFontPlain, -1, -1, 0, -1, -1);
    const int32_t smooth = CreateFontToHandle(L"meiryo", 20, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    ASSERT_EQ(DrawTextWithFont(10, 5, L"Red", 0xFFFFFF, plain, 0, 0), 0);
    ASSERT_EQ(DrawTextWithFont(10, 30, L"Red", 0xFFFFFF, smooth, 0, 0), 0);
    int top = 0, bottom = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = Screen(x, y);
            ASSERT_EQ(p & 0xFFFF, 0u) << "no green or blue at " << x << "," << y;
            // Full-red pixels are counted separately for the plain line above y 30 and the
            // anti-aliased one below.
            if (p == 0xFF0000) (y < 30 ? top : bottom) += 1;
        }
    }
    EXPECT_GT(top, 20);
    EXPECT_GT(bottom, 10);
}

TEST_F(FontTest, GlyphCacheWrapsAroundAndStillDrawsEverything)
{
    // A user cache count of 20 gives the first font exactly 20 cells; 0 gives the default, over
    // 100.
    g_fontSettings.userCacheCount = 20;
    const int32_t small = CreateFontToHandle(L"meiryo", 16, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    g_fontSettings.userCacheCount = 0;
    const int32_t large = CreateFontToHandle(L"meiryo", 16, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    FontRecord* rec = GetFontRecord(small);
    ASSERT_EQ(rec->capacity, 20);
    ASSERT_GT(GetFontRecord(large)->capacity, 100);

    // Twenty distinct units fill all 20 cells, so the ring head wraps to 20 mod 20 = 0.
    ASSERT_EQ(DrawTextWithFont(0, 0, L"ABCDEFGHIJKLMNOPQRST", 0xFFFFFF, small, 0, 0), 0);
    EXPECT_EQ(rec->ringHead, 0);
    // U evicts A, the oldest entry, and takes cell 0; state 0 is uncached and 1 cached, and B
    // stays.
    ASSERT_EQ(DrawTextWithFont(0, 0, L"U", 0xFFFFFF, small, 0, 0), 0);
    EXPECT_EQ(rec->codeUnits['A'].state, 0u) << "the first glyph in is the first out";
    ASSERT_EQ(rec->codeUnits['U'].state, 1u);
    EXPECT_EQ(rec->codeUnits['U'].entry->cell, 0u);
    EXPECT_EQ(rec->codeUnits['B'].state, 1u);

    // More distinct units than the cache holds, repeated: drawn as a large cache draws them.
    const wchar_t* text = L"abcdefghijklmnopqrstuvwxyz0123456789abc";
    Canvas a, b;
    Target(a);
    ASSERT_EQ(DrawTextWithFont(2, 2, text, 0xFFFFFF, small, 0, 0), 0);
    Target(b);
    ASSERT_EQ(DrawTextWithFont(2, 2, text, 0xFFFFFF, large, 0, 0), 0);
    int ink = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
            ink += a.At(x, y) != 0;
        }
    }
    EXPECT_GT(ink, 200);
    EXPECT_EQ(Measure(text, small), Measure(text, large));
}

TEST_F(FontTest, MeasuringSpacesSurrogatesAndLongText)
{
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    // Length -1 takes the whole string; this caches the glyphs so their advances can be read.
    ASSERT_EQ(PrepareGlyphList(-1, font, L"AB \x3000", nullptr, nullptr), 0);
    const FontRecord* rec = GetFontRecord(font);
    const int advA = rec->codeUnits['A'].entry->advance;
    const int advB = rec->codeUnits['B'].entry->advance;
    const int advSpace = rec->codeUnits[' '].entry->advance;
    EXPECT_GT(advSpace, 0);
    // U+3000 has a box width of 0 and so no ink.
    EXPECT_EQ(rec->codeUnits[0x3000].entry->boxWidth, 0);

    SetFontCharSpacing(3, font);
    // Spacing 3 is added after each unit, so "AB" measures advA + advB + 6; down, the last two
    // fields swap.
    EXPECT_EQ(Measure(L"AB", font), (std::vector<int>{advA + advB + 6, advA + advB + 6, rec->cellHeight}));
    EXPECT_EQ(Measure(L"AB", font, 1), (std::vector<int>{advA + advB + 6, rec->cellHeight, advA + advB + 6}));
    SetFontCharSpacing(0, font);
    // A space adds its advance like any other unit.
    EXPECT_EQ(Measure(L"A B", font)[0], advA + advSpace + advB);
    // A surrogate pair adds nothing to the length.
    EXPECT_EQ(Measure(L"A\xD83D\xDE00"
                      L"B",
                      font)[0],
              advA + advB)
        << "a surrogate pair counts nothing";

    int32_t count = -1;
    // Length 3 limits the list to the first three units; the count reported is 3.
    ASSERT_EQ(PrepareGlyphList(3, font, L"AAAB", nullptr, &count), 0);
    EXPECT_EQ(count, 3);

    // Spacing as far as it goes: the pen stops at the end of the range.
    SetFontCharSpacing(INT32_MAX, font);
    EXPECT_EQ(Measure(L"AB", font)[0], INT32_MAX);
    EXPECT_EQ(DrawTextWithFont(0, 0, L"AB", 0xFFFFFF, font, 0, 0), 0);
    SetFontCharSpacing(INT32_MIN, font);
    EXPECT_EQ(Measure(L"AB", font)[0], INT32_MIN);
    // A pen that runs left still draws (plain text goes straight to the target).
    const int32_t plain = CreateFontToHandle(L"meiryo", 20, 0, kFontPlain, -1, -1, 0, -1, -1);
    // Spacing -40 makes the pen move left, so the measured length is negative.
    SetFontCharSpacing(-40, plain);
    ASSERT_LT(Measure(L"AB", plain)[0], 0);
    Canvas left;
    Target(left);
    // Drawn from x 100 so the leftward text stays on the canvas.
    EXPECT_EQ(DrawTextWithFont(100, 10, L"AB", 0xFFFFFF, plain, 0, 0), 0);
    int ink = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ink += left.At(x, y) != 0;
    EXPECT_GT(ink, 20);
    // Spacing back to 0 so the long-text totals below are plain sums of advances.
    SetFontCharSpacing(0, font);

    // 300 units: a list of its own, freed again.
    std::wstring longText;
    // 150 repeats of "AB" make 300 units.
    for (int i = 0; i < 150; ++i) longText += L"AB";
    const int32_t blocks = GetAllocatorTotals().blockCount;
    // 150 times advA + advB, since spacing is 0.
    EXPECT_EQ(Measure(longText.c_str(), font)[0], 150 * (advA + advB));
    EXPECT_EQ(DrawTextWithFont(0, 0, longText.c_str(), 0xFFFFFF, font, 0, 0), 0);
    // The block count is unchanged after the draw, so the list made for the long text is freed
    // again.
    EXPECT_EQ(GetAllocatorTotals().blockCount, blocks);

    // Spaces advance without ink.
    Canvas blank;
    Target(blank);
    // A space, U+3000 and a space leave the canvas black.
    EXPECT_EQ(DrawTextWithFont(0, 0, L" \x3000 ", 0xFFFFFF, font, 0, 0), 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(blank.At(x, y), 0u);
}

TEST_F(FontTest, VerticalTextIsTheHorizontalTextTurnedClockwise)
{
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontAntialiased, -1, -1, 0, -1, -1);
    const int cellHeight = GetFontRecord(font)->cellHeight;
    Canvas across, down;
    Target(across);
    ASSERT_EQ(DrawTextWithFont(0, 0, L"Fj", 0xFFFFFF, font, 0, 0), 0);
    Target(down);
    ASSERT_EQ(DrawTextWithFont(0, 0, L"Fj", 0xFFFFFF, font, 0, 1), 0);
    const int length = Measure(L"Fj", font)[0];
    // The down text's length runs along y, so it must fit in the 60-pixel height.
    ASSERT_LE(length, kHeight);
    int ink = 0;
    for (int y = 0; y < cellHeight; ++y) {
        for (int x = 0; x < length; ++x) {
            // Across pixel (x, y) lands at down (cellHeight - 1 - y, x); with a cell height of 27,
            // (0, 0) goes to (26, 0), so the top row becomes the rightmost column.
            ASSERT_EQ(down.At(cellHeight - 1 - y, x), across.At(x, y)) << x << "," << y;
            ink += across.At(x, y) != 0;
        }
    }
    EXPECT_GT(ink, 20);
}

TEST_F(FontTest, FrontScreenTextRightOfTheClipIsNotDrawn)
{
    const int32_t font = CreateFontToHandle(L"meiryo", 20, 0, kFontPlain, -1, -1, 0, -1, -1);
    // -4 selects the front screen; the ink is read back from the primary image.
    ASSERT_EQ(SelectDrawTarget(-4), 0);
    ASSERT_EQ(SetDrawClipRect(0, 0, 100, kHeight), 0);
    // Starting exactly at the clip's right edge draws nothing but still returns 0.
    EXPECT_EQ(DrawTextWithFont(100, 0, L"x", 0xFFFFFF, font, 0, 0), 0);
    // Starting at 90, only the part left of x 100 may show.
    EXPECT_EQ(DrawTextWithFont(90, 0, L"xxxx", 0xFFFFFF, font, 0, 0), 0);
    int ink = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (Screen(x, y) == 0) continue;
            ASSERT_LT(x, 100);
            ++ink;
        }
    }
    EXPECT_GT(ink, 0);
}

TEST_F(FontTest, ScreenLogDrawsItsLinesWithAFontItRecreates)
{
    ResetScreenLogState();
    HWND window = g_system.mainWindow;
    // With no main window, setup fails and leaves the log not set up; the window is put back at
    // once.
    g_system.mainWindow = nullptr;
    EXPECT_EQ(SetUpScreenLog(), -1) << "no window";
    g_system.mainWindow = window;
    EXPECT_EQ(GetScreenLogState()->setUp, 0);

    ASSERT_EQ(SetUpScreenLog(), 0);
    ScreenLogState* log = GetScreenLogState();
    // The log's own font: edge kind, size 16, thickness 4.
    const int32_t font = log->fontHandle;
    ASSERT_TRUE(IsFontHandleValid(font));
    EXPECT_EQ(GetFontRecord(font)->kind, kFontEdge);
    EXPECT_EQ(GetFontRecord(font)->size, 16);
    EXPECT_EQ(GetFontRecord(font)->thickness, 4);

    CopyWideString(log->lines[1], L"Log line");
    // A line that fills its whole buffer has no terminator of its own.
    for (int i = 0; i < kScreenLogLineUnits; ++i) log->lines[2][i] = L'-';
    EXPECT_EQ(DrawScreenLog(), 0);
    int white = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (Screen(x, y) == 0xFFFFFF) {
                ++white;
                ASSERT_GE(y, 16) << "line 0 is empty";
            }
        }
    }
    EXPECT_GT(white, 20);

    // The font layer tells the log when its font goes; the next draw makes a new one.
    DestroyFontHandle(font);
    EXPECT_EQ(log->fontNeeded, 1);
    // The next draw makes a new font with a new handle.
    DrawScreenLog();
    EXPECT_TRUE(IsFontHandleValid(log->fontHandle));
    EXPECT_NE(log->fontHandle, font);

    // Cleaned up so the fixture's reset starts from no log font.
    DestroyFontHandle(log->fontHandle);
    ResetScreenLogState();
}

TEST_F(FontTest, ModeChangeToSixteenBitsKeepsTheStandardFontAndFullCoverageWhite)
{
    ApplicationSettings();
    // A mode change to 16 bits keeps the standard font's size and thickness.
    ASSERT_EQ(ApplyScreenModeChange(kWidth, kHeight, 16, 0, 60), 0);
    // Size and thickness come back with the new screen.
    int32_t size = 0, thickness = -1;
    ASSERT_EQ(GetFontFaceSizeThickness(nullptr, &size, &thickness, GetStandardFontHandle()), 0);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(thickness, 0);

    // The back screen is reselected for the new mode before drawing.
    ASSERT_EQ(SelectDrawTarget(-2), 0);
    const MEMIMG& image = g_screenImages.primary;
    ASSERT_EQ(image.store->kind, kMemImgRgb565);
    FillMemImgPixels(&g_screenImages.primary, nullptr, 0);
    // The settings are applied again before drawing, as the application does each frame.
    ApplicationSettings();
    ASSERT_EQ(DrawTextWithStandardFont(10, 10, L"0day", PackScreenColor(255, 255, 255), 0), 0);
    int white = 0, partial = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint16_t p;
            std::memcpy(&p, image.pixels + image.store->pitch * y + 2 * x, 2);
            // 0xFFFF is full white in RGB565; values between 0 and 0xFFFF are anti-aliased partial
            // coverage.
            white += p == 0xFFFF;
            partial += p != 0 && p != 0xFFFF;
        }
    }
    EXPECT_GT(white, 20);
    EXPECT_GT(partial, 10);
}

TEST_F(FontTest, EightBitScreenDropsAntialiasing)
{
    // 8 bits only while the font is created; restored before any assertion so a failure does not
    // leave the screen settings at 8 bits for teardown.
    g_screenSettings.colorBits = 8;
    const int32_t font = CreateFontToHandle(nullptr, 16, -1, kFontAntialiasedEdge, -1, -1, 0, -1, -1);
    g_screenSettings.colorBits = 32;
    ASSERT_GE(font, 0);
    // On an 8-bit screen anti-aliased edge becomes plain edge, and the font records 8 bits per
    // pixel.
    EXPECT_EQ(GetFontRecord(font)->kind, kFontEdge);
    EXPECT_EQ(GetFontRecord(font)->bitsPerPixel, 8);
}

}  // namespace
