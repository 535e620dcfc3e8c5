// DXT1 to DXT5 block decoding into A8R8G8B8 pixels, in place.
#include <algorithm>
#include <cstring>

#include "quarn/core/core.h"
#include "quarn/image/image.h"
#include "quarn/image/pixel.h"

namespace {

struct Bgra {
    uint8_t b, g, r, a;
};

Bgra Expand565(uint32_t c)
{
    return {uint8_t((c & 0x1F) * 255 / 31), uint8_t((c >> 5 & 0x3F) * 255 / 63), uint8_t((c >> 11 & 0x1F) * 255 / 31),
            255};
}

// A block's little-endian field of up to 8 bytes (the index and alpha rows of 2, 3 or 4 bits a
// texel), read and written.
uint64_t LoadField(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

void StoreField(uint8_t* p, int bytes, uint64_t v)
{
    for (int k = 0; k < bytes; ++k) p[k] = uint8_t(v >> (8 * k));
}

// The four colours of a colour block; a DXT1 block with c0 <= c1 has a transparent fourth.
void ColourTable(const uint8_t* block, bool dxt1, Bgra out[4])
{
    const uint32_t c0 = pixel::Load(block, 2), c1 = pixel::Load(block + 2, 2);
    const Bgra a = Expand565(c0), b = Expand565(c1);
    out[0] = a;
    out[1] = b;
    if (!dxt1 || c0 > c1) {
        out[2] = {uint8_t((2 * a.b + b.b) / 3), uint8_t((2 * a.g + b.g) / 3), uint8_t((2 * a.r + b.r) / 3), 255};
        out[3] = {uint8_t((a.b + 2 * b.b) / 3), uint8_t((a.g + 2 * b.g) / 3), uint8_t((a.r + 2 * b.r) / 3), 255};
    } else {
        out[2] = {uint8_t((a.b + b.b) / 2), uint8_t((a.g + b.g) / 2), uint8_t((a.r + b.r) / 2), 255};
        out[3] = out[2];
        out[3].a = 0;
    }
}

void AlphaTable(const uint8_t* block, uint8_t out[8])
{
    const int a0 = block[0], a1 = block[1];
    out[0] = uint8_t(a0);
    out[1] = uint8_t(a1);
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k) out[k + 1] = uint8_t(((7 - k) * a0 + k * a1) / 7);
    } else {
        for (int k = 1; k <= 4; ++k) out[k + 1] = uint8_t(((5 - k) * a0 + k * a1) / 5);
        out[6] = 0;
        out[7] = 255;
    }
}

// The block's 16 pixels, row by row; only the first `columns` of the first `rows` rows are
// written (a block on the right or bottom edge of an image whose sides are not multiples of
// 4 reaches past it).
void DecodeBlock(const uint8_t* block, uint32_t kind, uint8_t* dst, int pitch, int columns, int rows)
{
    Bgra px[16];
    const bool dxt1 = kind == 1;
    const uint8_t* colour = dxt1 ? block : block + 8;
    Bgra table[4];
    ColourTable(colour, dxt1, table);
    const uint64_t indices = LoadField(colour + 4, 4);
    for (int i = 0; i < 16; ++i) px[i] = table[indices >> (2 * i) & 3];

    if (kind == 2 || kind == 3) {
        const uint64_t bits = LoadField(block, 8);
        for (int i = 0; i < 16; ++i) px[i].a = uint8_t((bits >> (4 * i) & 0xF) * 255 / 15);
    } else if (kind == 4 || kind == 5) {
        uint8_t alphas[8];
        AlphaTable(block, alphas);
        const uint64_t bits = LoadField(block + 2, 6);
        for (int i = 0; i < 16; ++i) px[i].a = alphas[bits >> (3 * i) & 7];
    }
    if (kind == 2 || kind == 4) {
        // Premultiplied colour back to straight colour; a transparent pixel keeps its 0s and
        // a colour brighter than its alpha allows saturates.
        for (Bgra& p : px) {
            if (p.a == 0) continue;
            p.b = uint8_t(std::min(p.b * 255 / p.a, 255));
            p.g = uint8_t(std::min(p.g * 255 / p.a, 255));
            p.r = uint8_t(std::min(p.r * 255 / p.a, 255));
        }
    }
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const Bgra& p = px[y * 4 + x];
            uint8_t* d = dst + std::ptrdiff_t(y) * pitch + x * 4;
            d[0] = p.b;
            d[1] = p.g;
            d[2] = p.r;
            d[3] = p.a;
        }
}

// The block of the kind whose texel t (row by row) shows the source block's texel from[t]: the
// end points stay, each texel takes the index (and, for DXT2 and DXT3, the alpha) of its
// source texel.
void RemapBlock(uint32_t kind, const uint8_t* src, const uint8_t from[16], uint8_t* dst)
{
    // Texel t's field of `width` bits out of a row of fields.
    auto remap = [&from](uint64_t fields, int width) {
        uint64_t out = 0;
        const uint64_t mask = (uint64_t{1} << width) - 1;
        for (int t = 0; t < 16; ++t) out |= (fields >> (width * from[t]) & mask) << (width * t);
        return out;
    };
    if (kind == 2 || kind == 3) {
        StoreField(dst, 8, remap(LoadField(src, 8), 4));
    } else if (kind == 4 || kind == 5) {
        dst[0] = src[0];
        dst[1] = src[1];
        StoreField(dst + 2, 6, remap(LoadField(src + 2, 6), 3));
    }
    const int colour = kind == 1 ? 0 : 8;
    std::memcpy(dst + colour, src + colour, 4);
    StoreField(dst + colour + 4, 4, remap(LoadField(src + colour + 4, 4), 2));
}

}  // namespace

int CopyCompressedArea(uint32_t kind, const uint8_t* source, int32_t sourceBlocksWide, int32_t left, int32_t top,
                       int32_t width, int32_t height, uint8_t* dest, int32_t destPitch, int32_t destBlocksWide,
                       int32_t destBlocksHigh)
{
    if (kind < 1 || kind > 5 || width < 1 || height < 1 || left < 0 || top < 0 || left % 4 != 0 || top % 4 != 0) {
        return -1;
    }
    const int blockBytes = kind == 1 ? 8 : 16;
    // The area's blocks and the next block's column and row, inside the destination.
    const int32_t filledWide = std::min(destBlocksWide, int32_t((int64_t(width) + 4) / 4));
    const int32_t filledHigh = std::min(destBlocksHigh, int32_t((int64_t(height) + 4) / 4));
    for (int32_t by = 0; by < destBlocksHigh; ++by) {
        uint8_t* row = dest + std::ptrdiff_t(by) * destPitch;
        for (int32_t bx = 0; bx < destBlocksWide; ++bx) {
            uint8_t* out = row + std::ptrdiff_t(bx) * blockBytes;
            if (bx >= filledWide || by >= filledHigh) {
                std::memset(out, 0, size_t(blockBytes));
                continue;
            }
            // Every texel of this block comes from one source block: the area's texel at the
            // same place, or its last column or row past the edge.
            const int32_t lastX = width - 1, lastY = height - 1;
            uint8_t from[16];
            for (int j = 0; j < 4; ++j) {
                for (int i = 0; i < 4; ++i) {
                    const int32_t x = std::min(bx * 4 + i, lastX), y = std::min(by * 4 + j, lastY);
                    from[j * 4 + i] = uint8_t((y % 4) * 4 + x % 4);
                }
            }
            const int64_t sx = left / 4 + std::min(bx * 4, lastX) / 4, sy = top / 4 + std::min(by * 4, lastY) / 4;
            RemapBlock(kind, source + (sy * sourceBlocksWide + sx) * blockBytes, from, out);
        }
    }
    return 0;
}

int64_t CompressedLevelBytes(uint32_t kind, int32_t width, int32_t height)
{
    if (kind < 1 || kind > 5 || width < 0 || height < 0) return -1;
    return (int64_t(width) + 3) / 4 * ((int64_t(height) + 3) / 4) * (kind == 1 ? 8 : 16);
}

int ExpandCompressedBaseImage(BaseImage* image)
{
    const uint32_t kind = image->format.compression;
    if (kind == 0) return 0;
    if (!image->pixels || image->width < 0 || image->height < 0) return -1;
    // The blocks are read from the memory handed in: it has to hold the whole top level.
    if (kind <= 5 && TrackedMemorySize(image->pixels) < CompressedLevelBytes(kind, image->width, image->height))
        return AppendLog(L"圧縮された画像のデータがブロックの数に足りません\n");
    // The pitch is checked on its own: with no rows the block is empty whatever the width.
    const uint64_t pitch64 = uint64_t(image->width) * 4;
    const uint64_t bytes = pitch64 * uint64_t(image->height);
    if (pitch64 > 0x7FFFFFFF || bytes > 0x7FFFFFFF) return -1;
    // Every pixel is written below (kinds above 5 have no blocks to decode and leave zeros).
    auto* out = static_cast<uint8_t*>(AllocTrackedMemoryZeroed(uint32_t(bytes), "", 0));
    if (!out) return -1;
    const int pitch = int(pitch64);
    // Whole blocks are stored, the edge blocks of sides that are not multiples of 4 too.
    // Counted in 64 bits: a side near the int range's end rounds up past it.
    const int64_t bw = (int64_t(image->width) + 3) / 4, bh = (int64_t(image->height) + 3) / 4;
    // An image without block columns or rows holds no blocks: its rows, up to 2^29 of
    // them, are not walked.
    if (kind <= 5 && bw > 0 && bh > 0) {
        const int blockBytes = kind == 1 ? 8 : 16;
        const uint8_t* block = image->pixels;
        for (int64_t by = 0; by < bh; ++by)
            for (int64_t bx = 0; bx < bw; ++bx, block += blockBytes)
                DecodeBlock(block, kind, out + std::ptrdiff_t(by * 4 * pitch + bx * 16), pitch,
                            int(std::min<int64_t>(4, image->width - bx * 4)),
                            int(std::min<int64_t>(4, image->height - by * 4)));
    }
    FreeTrackedMemory(image->pixels);
    image->pixels = out;
    SetupArgb8888Format(&image->format);
    image->pitch = pitch;
    return 0;
}
