// The device's texture arithmetic: power-of-two sizes covering a length, the format index of a
// request, the tiles of an image and the pieces of a graph's rectangle.
#include <gtest/gtest.h>

#include <vector>

#include "quarn/graphics/d3d9/device_graph.h"

namespace {

struct SplitCase {
    int32_t length, single, libraryLimit, deviceMax, screenWidth;
    std::vector<int32_t> sizes;
};

TEST(TextureSizes, SplitCoversTheLengthWithPowersOfTwo)
{
    const SplitCase cases[] = {
        {300, 0, 0, 2048, 640, {512}},          // below the screen width: one texture
        {300, 0, 0, 2048, 300, {256, 32, 16}},  // cut: 256, 32, 8, 8 and the two 8s merged
        {8, 0, 0, 2048, 640, {8}},
        {3, 0, 0, 2048, 640, {8}},
        {300, 1, 0, 256, 640, {256, 32, 16}},         // single, but 512 is over the device limit
        {300, 0, 256, 2048, 640, {256, 32, 16}},      // a library limit always cuts
        {5000, 0, 0, 2048, 640, {2048, 2048, 1024}},  // 392 left is over 3/4 of 512: one of 1024
        {1000, 1, 0, 2048, 640, {1024}},
        {9, 0, 0, 2048, 4, {16}},  // 8 and 8 merge
    };
    for (const SplitCase& c : cases) {
        const TextureSizeLimits limits{c.libraryLimit, c.deviceMax, c.screenWidth};
        int32_t sizes[kMaxTextureSizes] = {};
        const int32_t count = SplitIntoTextureSizes(c.length, c.single, &limits, sizes);
        EXPECT_EQ(std::vector<int32_t>(sizes, sizes + (count > 0 ? count : 0)), c.sizes)
            << "length " << c.length << " screen " << c.screenWidth;
    }
}

TEST(TextureSizes, FormatIndexFollowsTheRequest)
{
    struct Case {
        uint8_t alpha, renderTarget, alphaTest, bits, compression;
        int32_t index;
    } const cases[] = {
        {0, 0, 0, 16, 0, 0},  {0, 0, 0, 32, 0, 1},  {1, 0, 0, 16, 0, 2},  {1, 0, 1, 32, 0, 3},
        {0, 0, 1, 16, 0, 4},  {0, 0, 1, 32, 0, 5},  {0, 0, 0, 32, 1, 6},  {1, 1, 0, 32, 5, 10},
        {0, 1, 0, 16, 0, 11}, {0, 1, 0, 32, 0, 12}, {0, 1, 1, 16, 0, 13}, {1, 1, 0, 32, 0, 13},
    };
    for (const Case& c : cases) {
        TextureFormatRequest request{};
        request.alphaChannel = c.alpha;
        request.renderTarget = c.renderTarget;
        request.alphaTest = c.alphaTest;
        request.colorBits = c.bits;
        request.compression = c.compression;
        EXPECT_EQ(GetTextureFormatIndex(&request), c.index);
    }
}

TEST(TextureSizes, TilesCoverTheImageAndPiecesFollowTheRectangle)
{
    const TextureSizeLimits limits{0, 2048, 300};
    TextureTile tiles[16];
    // Columns 256, 32, 16; one row of 32 (20 is below the screen width).
    ASSERT_EQ(LayoutTextureTiles(300, 20, 0, 0, &limits, tiles, 16), 3);
    EXPECT_EQ(tiles[1].x, 256);
    EXPECT_EQ(tiles[2].x, 288);
    EXPECT_EQ(tiles[2].usedWidth, 12);
    EXPECT_EQ(tiles[2].usedHeight, 20);
    EXPECT_EQ(tiles[2].textureWidth, 16);
    EXPECT_EQ(tiles[2].textureHeight, 32);

    // A rectangle across the first seam gets one piece from each side.
    TexturePiece pieces[4];
    ASSERT_EQ(BuildTexturePieces(tiles, 3, 250, 5, 20, 10, pieces), 2);
    EXPECT_EQ(pieces[0].tile, &tiles[0]);
    EXPECT_EQ(pieces[0].destX, 0);
    EXPECT_EQ(pieces[0].srcX, 250);
    EXPECT_EQ(pieces[0].srcY, 5);
    EXPECT_EQ(pieces[0].width, 6);
    EXPECT_EQ(pieces[1].destX, 6);
    EXPECT_EQ(pieces[1].srcX, 0);
    EXPECT_EQ(pieces[1].width, 14);
    EXPECT_EQ(pieces[1].height, 10);
    EXPECT_FLOAT_EQ(pieces[0].corners[0].u, 250.0f / 256.0f);
    EXPECT_FLOAT_EQ(pieces[0].corners[3].u, 1.0f);
    EXPECT_FLOAT_EQ(pieces[0].corners[3].v, 15.0f / 32.0f);
    EXPECT_FLOAT_EQ(pieces[1].corners[3].x, 20.0f);
    EXPECT_FLOAT_EQ(pieces[1].corners[3].y, 10.0f);
    // The graph's diagonal runs from (0, 10) to (20, 0): only the bottom-right corner of the
    // second piece lies beyond it.
    EXPECT_EQ(pieces[1].diagonal[0], 1);
    EXPECT_EQ(pieces[1].diagonal[3], 0);

    // Square-only devices: 256 x 32 becomes eight squares, 16 x 32 two stacked ones.
    ASSERT_EQ(LayoutTextureTiles(300, 20, 0, 1, &limits, tiles, 16), 11);
    EXPECT_EQ(tiles[7].x, 224);
    EXPECT_EQ(tiles[7].textureWidth, 32);
    EXPECT_EQ(tiles[10].x, 288);
    EXPECT_EQ(tiles[10].y, 16);
    EXPECT_EQ(tiles[10].usedHeight, 4);
    EXPECT_EQ(LayoutTextureTiles(300, 20, 0, 1, &limits, tiles, 10), -1) << "capacity is kept";
}

}  // namespace
