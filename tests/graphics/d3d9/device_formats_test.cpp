// The device's texture formats: the table chosen over a fake format check, with its fallbacks
// and its lines, and the device limits on texture and depth-buffer sizes.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "quarn/graphics/d3d9/device_calls.h"
#include "quarn/graphics/d3d9/device_formats.h"
#include "tests/core/log_capture.h"

namespace {

struct FormatFake {
    std::set<uint32_t> refused;
    std::vector<std::pair<uint32_t, uint32_t>> asked;  // usage, format
};

int32_t FakeCheck(uint32_t usage, uint32_t format, void* context)
{
    auto* fake = static_cast<FormatFake*>(context);
    fake->asked.emplace_back(usage, format);
    return fake->refused.count(format) ? 0 : 1;
}

TEST(TextureFormatTable, EveryFormatAvailableGivesTheFirstCandidates)
{
    FormatFake fake;
    uint32_t table[16] = {};
    ASSERT_EQ(FillTextureFormatTable(FakeCheck, &fake, kFmtX8R8G8B8, 32, table), 0);
    const uint32_t expected[16] = {kFmtR5G6B5,   kFmtX8R8G8B8, kFmtA4R4G4B4, kFmtA8R8G8B8, kFmtA1R5G5B5, kFmtA8R8G8B8,
                                   kFmtDxt1,     kFmtDxt2,     kFmtDxt3,     kFmtDxt4,     kFmtDxt5,     kFmtX1R5G5B5,
                                   kFmtX8R8G8B8, kFmtA8R8G8B8, kFmtX8R8G8B8, kFmtA8R8G8B8};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(table[i], expected[i]) << "entry " << i;
    }
    // Render-target entries are asked with the render-target usage, the others without.
    for (const auto& [usage, format] : fake.asked) {
        (void)format;
        EXPECT_TRUE(usage == 0 || usage == kUsageRenderTarget);
    }
    EXPECT_EQ(fake.asked.back().first, kUsageRenderTarget);
    EXPECT_EQ(fake.asked.front().first, 0u);
}

TEST(TextureFormatTable, FallbacksAndTheirLines)
{
    struct Case {
        std::set<uint32_t> refused;
        uint32_t backBuffer;
        int32_t bits;
        int entry;
        uint32_t chosen;
        const wchar_t* line;
    };
    const Case cases[] = {
        // Missing DXT3: the 32-bit colour with alpha stands in.
        {{kFmtDxt3}, kFmtX8R8G8B8, 32, 8, kFmtA8R8G8B8, L"ＤＸＴ３テクスチャフォーマットは使えません"},
        // Missing DXT1: the alpha-test 16-bit entry.
        {{kFmtDxt1}, kFmtX8R8G8B8, 32, 6, kFmtA1R5G5B5, L"ＤＸＴ１テクスチャフォーマットは使えません"},
        // An X1R5G5B5 back buffer tries its own 16-bit kind first.
        {{}, kFmtX1R5G5B5, 16, 11, kFmtX1R5G5B5, L"描画用 16bit カラーフォーマットは Q_D3DFMT_R5G5B5 です"},
        {{kFmtX1R5G5B5}, kFmtX1R5G5B5, 16, 11, kFmtR5G6B5, L"描画用 16bit カラーフォーマットは Q_D3DFMT_R5G6B5 です"},
        {{}, kFmtR5G6B5, 16, 11, kFmtR5G6B5, L"描画用 16bit カラーフォーマットは D3DFMT_R5G6B5 です"},
        // A 16-bit screen's screen-depth entries copy the 16-bit ones.
        {{}, kFmtR5G6B5, 16, 14, kFmtR5G6B5, L""},
        {{}, kFmtR5G6B5, 16, 15, kFmtA1R5G5B5, L""},
        // No X8R8G8B8: the 32-bit colour entry takes the 16-bit one and its name.
        {{kFmtX8R8G8B8}, kFmtR5G6B5, 16, 1, kFmtR5G6B5, L"32bit カラーフォーマットは Q_D3DFMT_R5G6B5 です"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        FormatFake fake{c.refused, {}};
        uint32_t table[16] = {};
        ASSERT_EQ(FillTextureFormatTable(FakeCheck, &fake, c.backBuffer, c.bits, table), 0) << "entry " << c.entry;
        EXPECT_EQ(table[c.entry], c.chosen) << "entry " << c.entry;
        EXPECT_TRUE(log.Contains(c.line)) << "entry " << c.entry;
    }
}

TEST(TextureFormatTable, EachRequiredEntryWithoutAFormatFailsWithItsLine)
{
    struct Case {
        std::set<uint32_t> refused;
        const wchar_t* line;
    };
    const Case cases[] = {
        {{kFmtR5G6B5, kFmtX1R5G5B5}, L"使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
        {{kFmtA4R4G4B4, kFmtA8R8G8B8}, L"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        FormatFake fake{c.refused, {}};
        uint32_t table[16] = {};
        EXPECT_EQ(FillTextureFormatTable(FakeCheck, &fake, kFmtX8R8G8B8, 32, table), -1);
        EXPECT_TRUE(log.Contains(c.line));
    }
}

// A check that refuses formats only for the entries after the first n queries, to reach the
// later "none passes" lines, which the earlier entries would otherwise take first.
struct CountingFake {
    int32_t queries;
    int32_t refuseFrom;
    std::set<uint32_t> refused;
};

int32_t CountingCheck(uint32_t, uint32_t format, void* context)
{
    auto* fake = static_cast<CountingFake*>(context);
    const int32_t index = fake->queries++;
    return index >= fake->refuseFrom && fake->refused.count(format) ? 0 : 1;
}

TEST(TextureFormatTable, LaterRequiredEntriesFailWithTheirOwnLines)
{
    struct Case {
        int32_t refuseFrom;  // queries before this one all pass (entries 0, 1, ... take one each)
        const wchar_t* line;
    };
    const std::set<uint32_t> alphaFormats{kFmtA8R8G8B8, kFmtA4R4G4B4, kFmtA1R5G5B5};
    const Case cases[] = {
        {3, L"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
        {4, L"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
        {5, L"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CountingFake fake{0, c.refuseFrom, alphaFormats};
        uint32_t table[16] = {};
        EXPECT_EQ(FillTextureFormatTable(CountingCheck, &fake, kFmtX8R8G8B8, 32, table), -1);
        EXPECT_TRUE(log.Contains(c.line)) << c.refuseFrom;
    }
    // Render-target entries 11 and 12 without a format: unknown, and the table still stands.
    LogCapture log;
    CountingFake fake{0, 11, {kFmtX8R8G8B8, kFmtR5G6B5, kFmtX1R5G5B5}};
    uint32_t table[16] = {};
    ASSERT_EQ(FillTextureFormatTable(CountingCheck, &fake, kFmtX8R8G8B8, 32, table), 0);
    EXPECT_EQ(table[11], kFmtUnknown);
    EXPECT_EQ(table[12], kFmtUnknown);
    EXPECT_EQ(table[14], kFmtUnknown);
    EXPECT_TRUE(log.Contains(L"使用できる描画用 16bit カラーフォーマットがありませんでした\n"));
    EXPECT_TRUE(log.Contains(L"使用できる描画用 32bit カラーフォーマットがありませんでした\n"));
    // Entry 13 likewise (its queries start after the 13 of entries 0 to 12).
    LogCapture log13;
    CountingFake fake13{0, 13, alphaFormats};
    ASSERT_EQ(FillTextureFormatTable(CountingCheck, &fake13, kFmtX8R8G8B8, 32, table), 0);
    EXPECT_EQ(table[13], kFmtUnknown);
    EXPECT_TRUE(log13.Contains(L"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"));
}

TEST(TextureFormatTable, SizesAndDescriptors)
{
    uint32_t width = 0;
    uint32_t height = 2048;
    EXPECT_EQ(MaxTextureSizeFromCaps(&width, &height), 256);
    EXPECT_EQ(width, 256u);
    width = 4096;
    height = 2048;
    EXPECT_EQ(MaxTextureSizeFromCaps(&width, &height), 2048);

    EXPECT_EQ(DepthBufferSide(640), 1024);
    EXPECT_EQ(DepthBufferSide(480), 512);
    EXPECT_EQ(DepthBufferSide(512), 512);
    EXPECT_EQ(DepthBufferSide(1), 1);
    EXPECT_EQ(DepthBufferSide(0), 1);

    EXPECT_EQ(GetTextureColorFormat(14), nullptr);
    EXPECT_EQ(GetTextureColorFormat(-1), nullptr);
    EXPECT_EQ(GetDisplayFormatColorFormat(28), nullptr);
    const ColorFormat* argb4444 = GetTextureColorFormat(2);
    ASSERT_NE(argb4444, nullptr);
    EXPECT_EQ(argb4444->alphaMask, 0xF000u);
    const ColorFormat* dxt3 = GetTextureColorFormat(8);
    EXPECT_EQ(dxt3->bitDepth, 8);
    EXPECT_EQ(dxt3->compression, 3u);
    EXPECT_EQ(GetTextureColorFormat(6)->bitDepth, 4);
    const ColorFormat* abgr = GetDisplayFormatColorFormat(kFmtA8B8G8R8);
    ASSERT_NE(abgr, nullptr);
    EXPECT_EQ(abgr->redMask, 0xFFu);
    EXPECT_EQ(abgr->alphaMask, 0xFF000000u);
    // Requests pick by kind: a render target with alpha is kind 13, a 16-bit alpha test kind 4.
    EXPECT_EQ(PickTextureFormat(1, 0, 1, 1), GetTextureColorFormat(13));
    EXPECT_EQ(PickTextureFormat(0, 1, 0, 0), GetTextureColorFormat(4));
    EXPECT_EQ(PickTextureFormat(0, 0, 0, 0), GetTextureColorFormat(0));
}

}  // namespace
