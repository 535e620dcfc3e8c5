/*
 * Computes, pixel by pixel in plain integer arithmetic, what blits, scaled blits, triangle texels
 * and rectangle fills write into 16-bit 5-6-5 or 32-bit 8-8-8 stores. Each entry point first
 * rejects modes that draw nothing, through DrawnMode or the same test written out. It then builds
 * a Call from the store's layout and the Settings, picks a Form for each pixel from mask, source
 * alpha and transparency, and hands the pixel to Pixel. Pixel sends modes 2 and 3 through packed
 * saturating add and subtract and the rest through ChannelResult, channel by channel. The rle,
 * srcAlpha, scaled and triangle flags select between roundings that differ by drawing path, and
 * the only shared state is the two constant layouts.
 */
#include "render_reference.h"

#include <algorithm>
#include <cstring>

namespace ref {

namespace {

// Division rounded toward negative infinity. C++ truncates toward zero, so the quotient drops by
// one when there is a remainder and the signs differ: -7 / 2 gives -3 with remainder -1, so the
// result is -4. The L8, L16 and L24 blends rely on this for negative differences.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Scales a channel by a 0..255 weight, truncating: 31 at weight 128 gives 3968 / 255 = 15.
int Scale(int x, int k) { return x * k / 255; }
int Signed255(int d, int x, int k) { return d + (x - d) * k / 255; }  // C++ truncates to zero
int L8(int d, int x, int64_t w) { return static_cast<int>(FloorDiv(int64_t{d} * 256 + (x - d) * w, 256)); }
int L16(int d, int x, int64_t w) { return static_cast<int>(FloorDiv(int64_t{d} * 65536 + (x - d) * w, 65536)); }
int L24(int d, int x, int64_t w) { return static_cast<int>(FloorDiv(int64_t{d} * (1 << 24) + (x - d) * w, 1 << 24)); }
// Narrow blend in 64 steps: the parameter is cut to i = p / 4, so p 128 gives i 32, and x 31 over
// d 0 gives 992 / 63 = 15.
int Lerp6(int d, int x, int p)
{
    const int i = p / 4;
    return (x * i + d * (63 - i)) / 63;
}

// Channel 0 sits in the low bits and width gives each channel's bit count. Max is therefore 255
// for wide channels and 31, 63, 31 for the narrow ones, and Get extracts one channel as an int.
struct Layout {
    bool wide;  // 32-bit
    int shift[3];
    int width[3];
    int Max(int ch) const { return (1 << width[ch]) - 1; }
    int Get(uint32_t v, int ch) const { return static_cast<int>((v >> shift[ch]) & Max(ch)); }
};
const Layout kWide{true, {0, 8, 16}, {8, 8, 8}};
const Layout kNarrow{false, {0, 5, 11}, {5, 6, 5}};

// Plain has no weight, Masked uses the mask weight m, Alpha the source alpha a, and MaskAlpha
// their product.
enum class Form { Plain, Masked, Alpha, MaskAlpha };

// Copies 1, 2 or 4 bytes into the start of a zeroed word, so on a little-endian host they become
// its low-order bytes; WriteRaw stores the same leading bytes back.
uint32_t ReadRaw(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
}
void WriteRaw(uint8_t* p, int bytes, uint32_t v) { std::memcpy(p, &v, static_cast<size_t>(bytes)); }

struct Call {
    const Layout* L;
    int mode;
    int p;
    bool bright;
    int br[3];
    bool rle;
    bool srcAlpha;
    bool scaled;    // the scaled blit's pixel stage
    bool triangle;  // the triangle kernel's pixel stage
};

// Channel result of the per-channel modes (everything but 2 and 3).
int ChannelResult(const Call& c, Form f, int ch, int d, int s, int m, int a)
{
    const Layout& L = *c.L;
    // The source is brightened first, through Scale with the channel's bright byte, before any
    // weighting.
    const int sb = c.bright ? Scale(s, c.br[ch]) : s;
    const int W = L.width[ch];
    switch (c.mode) {
    case 0:
        if (f == Form::Plain) return sb;
        if (f == Form::Masked) return L8(d, sb, m);
        if (f == Form::Alpha) return L8(d, sb, a);
        // Mask and alpha multiply into one weight of up to 255 * 255, hence the 65536 denominator.
        return L16(d, sb, int64_t{m} * a);
    case 1:
        // Unmasked mode 1: 32-bit uses the floored L8. 16-bit uses the truncating Signed255 when
        // bright or any path flag is set, and otherwise Lerp6, where s equals sb because bright is
        // off.
        if (f == Form::Plain) {
            if (L.wide) return L8(d, sb, c.p);
            if (c.bright || c.rle || c.srcAlpha || c.scaled || c.triangle) return Signed255(d, sb, c.p);
            return Lerp6(d, s, c.p);
        }
        if (f == Form::Masked) return L16(d, sb, int64_t{m} * c.p);
        if (f == Form::Alpha) return L16(d, sb, int64_t{a} * c.p);
        return L24(d, sb, int64_t{m} * a * c.p);
    case 4:
        // Multiply, shifted by the channel width: wide 255 * 255 gives 254, and narrow green 63 *
        // 63 >> 6 gives 62.
        if (f == Form::Plain) return (sb * d) >> W;
        if (f == Form::Masked) return (sb * d * m) >> (W + 8);
        if (f == Form::Alpha) return (sb * d * a) >> (W + 8);
        return static_cast<int>((int64_t{sb} * d * m * a) >> (W + 16));
    case 10:
    case 11: {
        int target;
        // Mode 10 blends toward the source's inverse, which is brightened after inverting. Mode 11
        // blends toward the product of source and destination. Both are then weighed by p, and by
        // mask and alpha, as mode 1 is.
        if (c.mode == 10) {
            target = L.Max(ch) - s;
            if (c.bright) target = Scale(target, c.br[ch]);
        } else {
            target = (sb * d) >> W;
            // Triangle 16-bit green with alpha and no bright: t5 keeps the product with five more
            // fraction bits (32 times target before truncation) and blends over 2^21 = 32 * 65536,
            // which is L16 applied to the unrounded target.
            if (c.triangle && !L.wide && ch == 1 && f == Form::Alpha && !c.bright) {
                const int64_t t5 = (sb * d) >> 1;
                const int64_t w = int64_t{a} * c.p;
                return static_cast<int>(FloorDiv(int64_t{d} * (1 << 21) + (t5 - 32 * d) * w, 1 << 21));
            }
        }
        if (f == Form::Plain) return L.wide ? L8(d, target, c.p) : Signed255(d, target, c.p);
        if (f == Form::Masked) return L16(d, target, int64_t{m} * c.p);
        if (f == Form::Alpha) return L16(d, target, int64_t{a} * c.p);
        return L24(d, target, int64_t{m} * a * c.p);
    }
    }
    // Only a mode the switch lacks reaches here, and the destination is kept; the mode gates pass
    // none, and Pixel routes 2 and 3 elsewhere.
    return d;
}

// Weighted source channel of modes 2 and 3.
int AddendChannel(const Call& c, Form f, int ch, int s, int m, int a)
{
    // Brightening comes first, as in ChannelResult. The weights scale only the addend, because the
    // destination joins later in the packed add or subtract.
    const int sb = c.bright ? Scale(s, c.br[ch]) : s;
    const bool wide = c.L->wide;
    switch (f) {
    case Form::Plain: return Scale(sb, c.p);
    // 32-bit divides the triple product by 65536 once; 16-bit first drops the mask to 8 fractional
    // bits and then applies p through Scale, so it truncates twice.
    case Form::Masked: return wide ? (sb * m * c.p) >> 16 : Scale((sb * m) >> 8, c.p);
    case Form::Alpha:
        // Triangle 16-bit applies alpha to the raw source before brightening, the reverse of the
        // order used elsewhere.
        if (c.triangle && !wide) {
            const int sa = (s * a) >> 8;
            return Scale(c.bright ? Scale(sa, c.br[ch]) : sa, c.p);
        }
        return wide ? (sb * a * c.p) >> 16 : Scale((sb * a) >> 8, c.p);
    case Form::MaskAlpha:
        return wide ? static_cast<int>((int64_t{sb} * m * a * c.p) >> 24) : Scale((sb * m * a) >> 16, c.p);
    }
    return 0;
}

// Saturating add of three 8-bit channels in one word. The mask drops the top byte and the low bits
// of green and red, so each lower channel's carry lands in a freed bit; cc collects those carries
// at bits 8, 16 and 24, and cc - (cc >> 8) fills each overflowed channel with ones. Blue 200 + 100
// sums to 0x12C: cc is 0x100, blue becomes 0xFF, and green's low bit holds the carry.
uint32_t Add32(uint32_t d, uint32_t A, bool lowBits)
{
    const uint32_t sum = (d & 0x00FEFEFF) + (A & 0x00FEFEFF);
    const uint32_t cc = sum & 0x01010100;
    uint32_t r = (cc - (cc >> 8)) | sum;
    // With lowBits set, the dropped low bits of green and red come back as the OR of both inputs'
    // bits.
    if (lowBits) r |= (d | A) & 0x00010100;
    return r;
}
// Saturating subtract of three 8-bit channels. Guard bits at 8, 16 and 24 are set in d, so a
// channel that goes negative borrows its guard away. g keeps the surviving guards, and g - (g >>
// 8) keeps each channel whose guard survived and zeroes the others. A surviving guard stays as the
// low bit of the channel above, unless that channel is zeroed.
uint32_t Sub32(uint32_t d, uint32_t A)
{
    const uint32_t t = (d | 0x01010100) - (A & 0x00FEFEFF);
    const uint32_t g = t & 0x01010100;
    return t & (g - (g >> 8));
}
// The 5-6-5 form of Add32: the freed bits are green's and red's low bits (5 and 11), carries are
// caught at 5, 11 and 16, and the final mask drops red's carry. Bits 21 and 27 of 0x08210820
// matter only for the two-pixel word in Render.
uint32_t Add16(uint32_t d, uint32_t A, bool lowBits)
{
    const uint32_t sum = (d & 0xF7DF) + (A & 0xF7DF);
    const uint32_t cc = sum & 0x08210820;
    uint32_t r = (cc - (cc >> 5)) | sum;
    if (lowBits) r |= (d | A) & 0x0820;
    return r & 0xFFFF;
}
// The 5-6-5 form of Sub32, with guards at bits 5, 11 and 16.
uint32_t Sub16(uint32_t d, uint32_t A)
{
    const uint32_t t = (d | 0x08210820) - (A & 0xF7DF);
    const uint32_t g = t & 0x08210820;
    return t & (g - (g >> 5)) & 0xFFFF;
}

// One pixel by one of the four forms.
uint32_t Pixel(const Call& c, Form f, uint32_t d, uint32_t s, int m, int a)
{
    const Layout& L = *c.L;
    // Mode 0 with no weight and no bright copies the source word as it stands, top byte included.
    if (c.mode == 0 && f == Form::Plain && !c.bright) return s;
    // Modes 2 and 3 build one packed addend from the weighted channels, then add it with
    // saturation and restored low bits, or subtract it.
    if (c.mode == 2 || c.mode == 3) {
        uint32_t A = 0;
        for (int ch = 0; ch < 3; ++ch)
            A |= static_cast<uint32_t>(AddendChannel(c, f, ch, L.Get(s, ch), m, a)) << L.shift[ch];
        if (L.wide) return c.mode == 2 ? Add32(d, A, true) : Sub32(d, A);
        return c.mode == 2 ? Add16(d, A, true) : Sub16(d, A);
    }
    // Other modes keep the destination's top byte in 32-bit and rebuild the three channels one by
    // one.
    uint32_t out = L.wide ? (d & 0xFF000000) : 0;
    for (int ch = 0; ch < 3; ++ch) {
        const int v = ChannelResult(c, f, ch, L.Get(d, ch), L.Get(s, ch), m, a);
        out |= static_cast<uint32_t>(v) << L.shift[ch];
    }
    return out;
}

// Saturates each of the four bytes on its own, top byte included, with no bit passing between
// channels: 0xF0 + 0x20 gives 0xFF and leaves the neighbours unchanged.
uint32_t SaturateBytes(uint32_t d, uint32_t s, bool add)
{
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) {
        const int dv = static_cast<int>((d >> (8 * i)) & 0xFF);
        const int sv = static_cast<int>((s >> (8 * i)) & 0xFF);
        const int v = add ? std::min(dv + sv, 255) : std::max(dv - sv, 0);
        r |= static_cast<uint32_t>(v) << (8 * i);
    }
    return r;
}

// The mode drawn, or -1 for the modes and parameters that draw nothing.
int DrawnMode(const Settings& st)
{
    int mode = st.mode;
    if (!(mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 10 || mode == 11)) return -1;
    // Mode 1 at full strength is a plain copy, so it becomes mode 0 before the zero test.
    if (mode == 1 && st.p == 255) mode = 0;
    // A zero parameter leaves the destination unchanged for blend, add and subtract.
    if ((mode == 1 || mode == 2 || mode == 3) && st.p == 0) return -1;
    return mode;
}

// A source with alpha drawn without transparency in mode 0, with neither mask nor bright
// colour: every kernel copies it as it stands, its alpha not honoured.
bool CopiesAsItStands(bool transparent, int mode, bool mask, bool bright)
{
    return !transparent && mode == 0 && !mask && !bright;
}

// The per-call values of a blit from a store of this layout.
Call MakeCall(const MemImgBase* src, const Settings& st, int mode)
{
    Call c{};
    // Kind 1 takes the 32-bit layout and any other kind the 16-bit one; both callers have rejected
    // kinds above 1.
    c.L = src->kind == 1 ? &kWide : &kNarrow;
    c.mode = mode;
    c.p = st.p;
    // Bright applies unless all three low bytes are 255; the top byte is ignored.
    c.bright = (st.bright & 0xFFFFFF) != 0xFFFFFF;
    c.br[0] = static_cast<int>(st.bright & 0xFF);
    c.br[1] = static_cast<int>((st.bright >> 8) & 0xFF);
    c.br[2] = static_cast<int>((st.bright >> 16) & 0xFF);
    c.srcAlpha = src->alpha != 0;
    return c;
}

}  // namespace

// Maps a mask byte to a 0..255 weight: the value is spread over borderRange + 1 levels, borderPos
// slides the threshold, and the result is clamped at both ends. With borderRange 255 the step is
// 256. borderPos 0 gives offset 0, so every value becomes 255; borderPos 128 gives offset 256, so
// the value itself; borderPos 255 gives offset 510, so at most 1.
int MaskWeight(int value, int borderPos, int borderRange)
{
    const int step = 65536 / (borderRange + 1);
    const int offset = ((step + 256) * borderPos) / 256;
    const int v = (value * 256) / (borderRange + 1) + 256 - offset;
    return std::clamp(v, 0, 255);
}

// Computes one pixel from a described case with the rle, source-alpha and scaled flags off.
// hasMask and hasAlpha pick the Form, and only the forms that use them read pc.m and pc.a.
uint32_t BlendPixel(const PixelCase& pc, uint32_t d, uint32_t s)
{
    Call c{};
    c.L = pc.wide ? &kWide : &kNarrow;
    c.mode = pc.mode;
    c.p = pc.p;
    c.bright = (pc.bright & 0xFFFFFF) != 0xFFFFFF;
    c.br[0] = static_cast<int>(pc.bright & 0xFF);
    c.br[1] = static_cast<int>((pc.bright >> 8) & 0xFF);
    c.br[2] = static_cast<int>((pc.bright >> 16) & 0xFF);
    c.triangle = pc.triangle;
    const Form f = pc.hasMask ? (pc.hasAlpha ? Form::MaskAlpha : Form::Masked)
                              : (pc.hasAlpha ? Form::Alpha : Form::Plain);
    return Pixel(c, f, d, s, pc.m, pc.a);
}

// Draws src unscaled at (x, y). Nothing is written unless both stores are of one kind, 0 or 1, and
// the destination is neither paletted nor with alpha. Nothing is written either when clipping
// leaves nothing, when the mode draws nothing, or when a mask is smaller than the source.
void Render(MEMIMG* dst, const MEMIMG* src, int x, int y, int transparent, const MEMIMG* mask, const Settings& st)
{
    const MemImgBase* ss = src->store;
    MemImgBase* ds = dst->store;
    if (ss->kind != ds->kind || ds->paletted || ds->alpha) return;
    if (ss->kind > 1) return;

    // Clip to the clip rectangle within the destination view; in 64 bits, so that a position
    // anywhere in the int range cannot wrap. What is left lies inside the view.
    const int64_t right64 = std::min<int64_t>({int64_t{x} + src->width, st.clip.right, dst->width});
    const int64_t bottom64 = std::min<int64_t>({int64_t{y} + src->height, st.clip.bottom, dst->height});
    const int left = std::max({x, st.clip.left, 0});
    const int top = std::max({y, st.clip.top, 0});
    if (right64 <= left || bottom64 <= top) return;
    const int right = static_cast<int>(right64), bottom = static_cast<int>(bottom64);

    const int mode = DrawnMode(st);
    if (mode < 0) return;
    // The mask is read at source coordinates, one byte per pixel, so it must cover the whole
    // source.
    if (mask && (mask->width < src->width || mask->height < src->height)) return;

    Call c = MakeCall(ss, st, mode);
    const bool whole = left == x && top == y && right64 == int64_t{x} + src->width &&
                       bottom64 == int64_t{y} + src->height;
    // The run path needs a transparent draw of the whole, unclipped source whose runs were made
    // for exactly this view. Besides turning off the shortcuts, it changes only the rounding of
    // 16-bit mode 1.
    c.rle = transparent && ss->runsValid && whole && ss->runsViewPixels == src->pixels &&
            ss->runsViewWidth == src->width && ss->runsViewHeight == src->height;

    const int dstBytes = ss->kind == 1 ? 4 : 2;
    // A palette index is one byte, and a 32-bit or alpha source takes four bytes; a 16-bit alpha
    // source holds its alpha in byte 2.
    const int srcBytes = ss->paletted ? 1 : (ss->kind == 1 || ss->alpha) ? 4 : 2;
    // The shortcuts below apply only when nothing weights or alters the pixel: no runs, mask,
    // bright or source alpha.
    const bool special = !c.rle && !mask && !c.bright && !c.srcAlpha;

    auto srcAt = [&](int u, int v) { return src->pixels + ss->pitch * v + srcBytes * u; };
    auto dstAt = [&](int u, int v) { return dst->pixels + ds->pitch * v + dstBytes * u; };
    auto value = [&](const uint8_t* sp) -> uint32_t {
        // Palette entries have the destination's size, so the index is multiplied by dstBytes. An
        // unpaletted source is also read at that size, which leaves a 16-bit source's alpha bytes
        // out.
        if (ss->paletted) return ReadRaw(ss->palette + dstBytes * sp[0], dstBytes);
        return ReadRaw(sp, dstBytes);
    };
    auto isKey = [&](const uint8_t* sp) {
        if (ss->paletted) return sp[0] == (ss->transparentColor & 0xFF);
        // The key is compared against the index for paletted sources, against all 32 bits for wide
        // ones, and against the low 16 bits otherwise.
        return ReadRaw(sp, dstBytes) == (ss->kind == 1 ? ss->transparentColor : (ss->transparentColor & 0xFFFF));
    };

    for (int v = top; v < bottom; ++v) {
        const int sv = v - y;
        // 16-bit add and subtract at full strength pair up pixels from the clipped left.
        if (special && !c.L->wide && (mode == 2 || mode == 3) && st.p == 255) {
            // Pairs start at the clipped left edge, so which pixels pair depends on the clip. An
            // odd last pixel, or a pair holding a keyed pixel, goes to the single-pixel loop
            // below.
            for (int u = left; u < right; u += 2) {
                const uint8_t* s0 = srcAt(u - x, sv);
                const bool pair = u + 1 < right;
                const uint8_t* s1 = pair ? srcAt(u + 1 - x, sv) : nullptr;
                const bool k0 = transparent && isKey(s0);
                const bool k1 = pair && transparent && isKey(s1);
                if (pair && !k0 && !k1) {
                    const uint32_t d = ReadRaw(dstAt(u, v), 2) | (ReadRaw(dstAt(u + 1, v), 2) << 16);
                    const uint32_t s = value(s0) | (value(s1) << 16);
                    uint32_t r;
                    if (mode == 2) {
                        // Adds both pixels in one word. The mask also frees bit 16, the upper
                        // pixel's blue low bit, to catch the lower pixel's red carry, and the
                        // 64-bit sum keeps the upper red's carry out of bit 31 in k.
                        const uint64_t wide = uint64_t{s & 0xF7DEF7DF} + (d & 0xF7DEF7DF);
                        const auto sum = static_cast<uint32_t>(wide);
                        const auto k = static_cast<uint32_t>(wide >> 32);
                        const uint32_t cc = sum & 0x08210820;
                        // k << 27 stands in for the missing bit 32: subtracting it wraps to fill
                        // bits 27-31, saturating the upper red as cc - (cc >> 5) saturates the
                        // others.
                        r = (cc - ((cc >> 5) | (k << 27))) | sum;
                    } else {
                        // Subtracts both pixels with guards at the five channel borders. The top
                        // channel has no guard above it, so it is kept only when the whole word
                        // did not borrow, which lhs >= rhs shows.
                        const uint32_t lhs = d | 0x08210820, rhs = s & 0xF7DEF7DF;
                        const uint32_t t = lhs - rhs;
                        const uint32_t g = t & 0x08210820;
                        r = t & ((g - (g >> 5)) | (lhs >= rhs ? 0xF8000000u : 0u));
                    }
                    WriteRaw(dstAt(u, v), 2, r & 0xFFFF);
                    WriteRaw(dstAt(u + 1, v), 2, r >> 16);
                    continue;
                }
                // Single pixels use Add16 without restored low bits, or Sub16, and keyed pixels
                // are skipped.
                for (int i = 0; i < (pair ? 2 : 1); ++i) {
                    const uint8_t* sp = i ? s1 : s0;
                    if (i ? k1 : k0) continue;
                    uint8_t* dp = dstAt(u + i, v);
                    const uint32_t d = ReadRaw(dp, 2);
                    WriteRaw(dp, 2, mode == 2 ? Add16(d, value(sp), false) : Sub16(d, value(sp)));
                }
            }
            continue;
        }
        for (int u = left; u < right; ++u) {
            const uint8_t* sp = srcAt(u - x, sv);
            uint8_t* dp = dstAt(u, v);
            const uint32_t s = value(sp);
            const uint32_t d = ReadRaw(dp, dstBytes);
            const int m = mask ? MaskWeight(mask->pixels[mask->store->pitch * sv + (u - x)], st.borderPos,
                                            st.borderRange)
                               : 0;
            Form f;
            int a = 255;
            if (c.srcAlpha) {
                // Alpha is the byte after the colour: byte 3 of a 32-bit pixel, byte 2 of a 16-bit
                // one.
                a = c.L->wide ? sp[3] : sp[2];
                if (transparent && a == 0) continue;
                // A transparent draw treats alpha 255 as opaque and drops the alpha weight;
                // without transparency, even 255 goes through the Alpha form.
                if (transparent && a == 255) {
                    f = mask ? Form::Masked : Form::Plain;
                } else if (CopiesAsItStands(transparent, mode, mask, c.bright)) {
                    WriteRaw(dp, dstBytes, s);
                    continue;
                } else {
                    f = mask ? Form::MaskAlpha : Form::Alpha;
                }
            } else {
                if (transparent && isKey(sp)) continue;
                f = mask ? Form::Masked : Form::Plain;
            }
            uint32_t r;
            // At half strength, mode 1 averages by halving both words. The masks clear the bit
            // each channel's shift pulls in from the channel above, and a 32-bit result's top byte
            // is 0.
            if (special && mode == 1 && st.p == 128) {
                r = c.L->wide ? ((s >> 1) & 0x007F7F7F) + ((d >> 1) & 0x007F7F7F)
                              : ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF);
            } else if (special && c.L->wide && (mode == 2 || mode == 3) && st.p == 255) {
                // Full-strength 32-bit add or subtract uses per-byte saturation, top byte
                // included, when st.simd is at least 1, and otherwise the packed forms without
                // restored low bits.
                if (st.simd >= 1) r = SaturateBytes(d, s, mode == 2);
                else r = mode == 2 ? Add32(d, s, false) : Sub32(d, s);
            } else {
                r = Pixel(c, f, d, s, m, a);
            }
            WriteRaw(dp, dstBytes, r);
        }
    }
}

// Stretches src over the rectangle between corners (x0, y0, x1, y1); an axis whose corners come in
// reverse order is mirrored. Each destination pixel takes the source pixel found by truncating
// 16.16 fixed-point division, under the same store, mode and mask rules as Render.
void RenderScaled(MEMIMG* dst, const MEMIMG* src, const int32_t corners[4], int transparent, const MEMIMG* mask,
                  const Settings& st)
{
    const bool mirrorX = corners[0] > corners[2];
    const bool mirrorY = corners[1] > corners[3];
    const int64_t left = std::min(corners[0], corners[2]), right = std::max(corners[0], corners[2]);
    const int64_t top = std::min(corners[1], corners[3]), bottom = std::max(corners[1], corners[3]);
    const int64_t W = right - left, H = bottom - top;
    if (W == 0 || H == 0) return;
    // Same size without mirroring is handed to Render, so that case never takes the scaled
    // rounding.
    if (W == src->width && H == src->height && !mirrorX && !mirrorY) {
        Render(dst, src, static_cast<int>(left), static_cast<int>(top), transparent, mask, st);
        return;
    }
    const MemImgBase* ss = src->store;
    const MemImgBase* ds = dst->store;
    // Sources of 65536 or more pixels a side, and stretches of 32768 or more, draw nothing.
    if (src->width < 1 || src->height < 1 || src->width >= 65536 || src->height >= 65536) return;
    if (W >= 32768 || H >= 32768) return;
    if (ss->kind != ds->kind || ds->paletted || ds->alpha || ss->kind > 1) return;
    if (mask && (mask->width < src->width || mask->height < src->height)) return;
    const int mode = DrawnMode(st);
    if (mode < 0) return;

    // For a 10-pixel source stretched to 20, sx is 131072, so destination column 3 from the left
    // reads source column 3 * 65536 / 131072 = 1.
    const int64_t sx = (W * 65536) / src->width;
    const int64_t sy = (H * 65536) / src->height;

    Call c = MakeCall(ss, st, mode);
    c.scaled = true;
    const int dstBytes = ss->kind == 1 ? 4 : 2;
    const int srcBytes = ss->paletted ? 1 : (ss->kind == 1 || ss->alpha) ? 4 : 2;
    // Only the full-strength 32-bit subtract with nothing weighting the pixel switches to byte
    // saturation here, when st.simd is at least 1; the add still goes through Pixel.
    const bool exactSub = c.L->wide && mode == 3 && st.p == 255 && !mask && !c.bright && !c.srcAlpha && st.simd >= 1;

    const int64_t x0 = std::max<int64_t>({left, st.clip.left, 0});
    const int64_t x1 = std::min<int64_t>({right, st.clip.right, dst->width});
    const int64_t y0 = std::max<int64_t>({top, st.clip.top, 0});
    const int64_t y1 = std::min<int64_t>({bottom, st.clip.bottom, dst->height});
    for (int64_t Y = y0; Y < y1; ++Y) {
        int64_t v = ((Y - top) * 65536) / sy;
        // A mirrored axis counts from the far end: row 0 of a 4-row source becomes row 3.
        if (mirrorY) v = src->height - 1 - v;
        for (int64_t X = x0; X < x1; ++X) {
            int64_t u = ((X - left) * 65536) / sx;
            if (mirrorX) u = src->width - 1 - u;
            const uint8_t* sp = src->pixels + ss->pitch * v + srcBytes * u;
            uint8_t* dp = dst->pixels + ds->pitch * Y + dstBytes * X;
            const uint32_t s = ss->paletted ? ReadRaw(ss->palette + dstBytes * sp[0], dstBytes) : ReadRaw(sp, dstBytes);
            const uint32_t d = ReadRaw(dp, dstBytes);
            const int m = mask ? MaskWeight(mask->pixels[mask->store->pitch * v + u], st.borderPos, st.borderRange) : 0;
            Form f;
            int a = 255;
            if (c.srcAlpha) {
                a = c.L->wide ? sp[3] : sp[2];
                if (transparent && a == 0) continue;
                if (CopiesAsItStands(transparent, mode, mask, c.bright)) {
                    WriteRaw(dp, dstBytes, s);
                    continue;
                }
                if (transparent && a == 255) f = mask ? Form::Masked : Form::Plain;
                else f = mask ? Form::MaskAlpha : Form::Alpha;
            } else {
                if (transparent) {
                    const bool key = ss->paletted
                                         ? sp[0] == (ss->transparentColor & 0xFF)
                                         : ReadRaw(sp, dstBytes) ==
                                               (ss->kind == 1 ? ss->transparentColor : (ss->transparentColor & 0xFFFF));
                    if (key) continue;
                }
                f = mask ? Form::Masked : Form::Plain;
            }
            WriteRaw(dp, dstBytes, exactSub ? SaturateBytes(d, s, false) : Pixel(c, f, d, s, m, a));
        }
    }
}

namespace {

// The packed add and subtract by their channel descriptions.
uint32_t AddByChannels(uint32_t d, uint32_t s, bool wide)
{
    // Spells out the packed add with restored low bits, channel by channel. Blue saturates at 255
    // and carries once its sum reaches 256. Green and red add the halves of their inputs, saturate
    // at 255 when the halves reach 128, and otherwise take as low bit the OR of the inputs' low
    // bits and the carry from below. Red's carry goes to bit 24.
    if (wide) {
        auto ch = [](uint32_t v, int i) { return static_cast<int>((v >> (8 * i)) & 0xFF); };
        const int blueSum = ch(d, 0) + ch(s, 0);
        const int blue = std::min(255, blueSum);
        int carry = blueSum >= 256;
        uint32_t out = static_cast<uint32_t>(blue);
        for (int i = 1; i < 3; ++i) {
            const int half = (ch(d, i) >> 1) + (ch(s, i) >> 1);
            // Green 0x81 plus 0x02: halves 64 + 1 = 65, the low bits OR to 1, and there is no
            // carry, giving 131.
            const int v = half >= 128 ? 255 : 2 * half + (((ch(d, i) | ch(s, i)) & 1) | carry);
            out |= static_cast<uint32_t>(v) << (8 * i);
            carry = half >= 128;
        }
        return out | (static_cast<uint32_t>(carry) << 24);
    }
    const int dB = d & 31, sB = s & 31, dG = (d >> 5) & 63, sG = (s >> 5) & 63;
    const int dR = (d >> 11) & 31, sR = (s >> 11) & 31;
    const int B = std::min(31, dB + sB);
    const int kB = dB + sB >= 32;
    const int gHalf = (dG >> 1) + (sG >> 1);
    // A saturated narrow green is 62 plus its low bit, so 62 or 63, and red's carry is dropped.
    const int G = (gHalf >= 32 ? 62 : 2 * gHalf) + (((dG | sG) & 1) | kB);
    const int kG = gHalf >= 32;
    const int rHalf = (dR >> 1) + (sR >> 1);
    const int R = rHalf >= 16 ? 31 : 2 * rHalf + (((dR | sR) & 1) | kG);
    return static_cast<uint32_t>(R << 11 | G << 5 | B);
}

// Spells out the packed subtract. Blue clamps at 0. Green and red subtract halves: 0 when the
// destination's half is smaller, otherwise twice the difference plus 1 if the channel below did
// not go negative.
uint32_t SubByChannels(uint32_t d, uint32_t s, bool wide)
{
    if (wide) {
        auto ch = [](uint32_t v, int i) { return static_cast<int>((v >> (8 * i)) & 0xFF); };
        uint32_t out = static_cast<uint32_t>(std::max(0, ch(d, 0) - ch(s, 0)));
        int guard = ch(d, 0) >= ch(s, 0);
        for (int i = 1; i < 3; ++i) {
            const int dh = ch(d, i) >> 1, sh = ch(s, i) >> 1;
            const int v = dh < sh ? 0 : 2 * (dh - sh) + guard;
            out |= static_cast<uint32_t>(v) << (8 * i);
            guard = dh >= sh;
        }
        return out;
    }
    const int dB = d & 31, sB = s & 31, dG = (d >> 5) & 63, sG = (s >> 5) & 63;
    const int dR = (d >> 11) & 31, sR = (s >> 11) & 31;
    const int B = std::max(0, dB - sB);
    const int G = (dG >> 1) < (sG >> 1) ? 0 : 2 * ((dG >> 1) - (sG >> 1));
    // In 16 bits green takes no bit from blue, so its low bit is always 0; only red takes green's
    // guard.
    const int gG = (dG >> 1) >= (sG >> 1);
    const int R = (dR >> 1) < (sR >> 1) ? 0 : 2 * ((dR >> 1) - (sR >> 1)) + gG;
    return static_cast<uint32_t>(R << 11 | G << 5 | B);
}

}  // namespace

uint32_t PackedAddByChannels(uint32_t d, uint32_t s, bool wide) { return AddByChannels(d, s, wide); }
uint32_t PackedSubByChannels(uint32_t d, uint32_t s, bool wide) { return SubByChannels(d, s, wide); }

// Writes texel (tx, ty) of src to pixel (x, y) of dst with the triangle flag set. It does no
// clipping, so (x, y) must lie inside dst.
void TriangleTexel(MEMIMG* dst, int x, int y, const MEMIMG* src, int tx, int ty, const MEMIMG* mask, int trans,
                   const Settings& st)
{
    int mode = st.mode;
    // The same mode gate as DrawnMode, written out.
    if (!(mode >= 0 && mode <= 4) && mode != 10 && mode != 11) return;
    if (mode == 1 && st.p == 255) mode = 0;
    if ((mode == 1 || mode == 2 || mode == 3) && st.p == 0) return;
    const MemImgBase* s = src->store;
    const bool wide = s->kind == 1;
    const int srcBytes = MemImgBytesPerPixel(s->kind, s->paletted, s->alpha);
    const int dstBytes = wide ? 4 : 2;
    // Reads the texel at its full size, alpha included, then resolves a palette index or keeps a
    // 16-bit source's low two bytes as the colour.
    const uint32_t raw = ReadRaw(src->pixels + s->pitch * ty + srcBytes * tx, srcBytes);
    uint32_t value = raw;
    if (s->paletted) value = ReadRaw(s->palette + dstBytes * raw, dstBytes);
    else if (!wide) value = raw & 0xFFFF;
    PixelCase b;
    b.wide = wide;
    b.mode = mode;
    b.p = st.p;
    b.bright = st.bright;
    b.triangle = true;
    if (s->alpha) {
        // Alpha is the top byte of a 32-bit texel and byte 2 of a 16-bit one.
        const int a = static_cast<int>(wide ? raw >> 24 : (raw >> 16) & 0xFF);
        // With the flag, alpha 0 is skipped in every mode and 255 drops the weight.
        if (trans && a == 0) return;
        if (CopiesAsItStands(trans, mode, mask != nullptr, (st.bright & 0xFFFFFF) != 0xFFFFFF)) {
            WriteRaw(dst->pixels + dst->store->pitch * y + dstBytes * x, dstBytes, value);
            return;
        }
        // As in Render, a transparent draw takes alpha 255 as opaque, so the Alpha form is not
        // chosen then.
        b.hasAlpha = !(trans && a == 255);
        b.a = a;
    } else if (trans) {
        // The key is compared against the raw read: the index byte, the whole 32-bit word, or the
        // low 16 bits.
        const uint32_t key = s->paletted ? s->transparentColor & 0xFF
                             : wide      ? s->transparentColor
                                         : s->transparentColor & 0xFFFF;
        if (raw == key) return;
    }
    if (mask != nullptr) {
        b.hasMask = true;
        b.m = MaskWeight(mask->pixels[mask->store->pitch * ty + tx], st.borderPos, st.borderRange);
    }
    uint8_t* dp = dst->pixels + dst->store->pitch * y + dstBytes * x;
    WriteRaw(dp, dstBytes, BlendPixel(b, ReadRaw(dp, dstBytes), value));
}

// Draws all of src texel by texel through TriangleTexel, with its top-left at (qx, qy), skipping
// any pixel outside the clip rectangle or dst. Positions are summed in 64 bits, so an offset near
// the int limits cannot wrap.
void TriangleQuad(MEMIMG* dst, const MEMIMG* src, const MEMIMG* mask, int qx, int qy, int trans, const Settings& st)
{
    for (int ty = 0; ty < src->height; ++ty)
        for (int tx = 0; tx < src->width; ++tx) {
            const int64_t x = int64_t{qx} + tx, y = int64_t{qy} + ty;
            if (x < std::max(0, st.clip.left) || x >= std::min(dst->width, st.clip.right) ||
                y < std::max(0, st.clip.top) || y >= std::min(dst->height, st.clip.bottom))
                continue;
            TriangleTexel(dst, static_cast<int>(x), static_cast<int>(y), src, tx, ty, mask, trans, st);
        }
}

// Fills rect, whose corners may come in either order, or all of dst when rect is null, with color
// in the given mode. Only unpaletted, alpha-free stores of kind 0 or 1 are filled, and the clip
// rectangle applies only when isDrawTarget is set.
void Fill(MEMIMG* dst, const PixelRect* rect, uint32_t color, const Settings& st, bool isDrawTarget)
{
    const MemImgBase* ds = dst->store;
    if (ds->paletted || ds->alpha || ds->kind > 1) return;
    int64_t l = 0, t = 0, r = dst->width, b = dst->height;
    if (rect) {
        l = std::min(rect->left, rect->right);
        r = std::max(rect->left, rect->right);
        t = std::min(rect->top, rect->bottom);
        b = std::max(rect->top, rect->bottom);
    }
    l = std::max<int64_t>(l, 0);
    t = std::max<int64_t>(t, 0);
    r = std::min<int64_t>(r, dst->width);
    b = std::min<int64_t>(b, dst->height);
    if (isDrawTarget) {
        l = std::max<int64_t>(l, st.clip.left);
        t = std::max<int64_t>(t, st.clip.top);
        r = std::min<int64_t>(r, st.clip.right);
        b = std::min<int64_t>(b, st.clip.bottom);
    }
    if (r <= l || b <= t) return;
    const int mode = DrawnMode(st);
    if (mode < 0) return;
    const bool wide = ds->kind == 1;
    const Layout& L = wide ? kWide : kNarrow;
    const int bytes = wide ? 4 : 2;
    const int p = st.p;

    // Bright: channel times its bright byte over 256.
    int c[3];
    const int br[3] = {static_cast<int>(st.bright & 0xFF), static_cast<int>((st.bright >> 8) & 0xFF),
                       static_cast<int>((st.bright >> 16) & 0xFF)};
    const bool bright = (st.bright & 0xFFFFFF) != 0xFFFFFF;
    for (int ch = 0; ch < 3; ++ch) {
        c[ch] = L.Get(color, ch);
        // 255 at bright byte 254 gives 64770 >> 8 = 253, where Scale would give 254.
        if (bright) c[ch] = c[ch] * br[ch] >> 8;
    }
    // Mode 0 writes this word, which carries the colour's own top byte in 32-bit.
    uint32_t word = wide ? (color & 0xFF000000) : 0;
    for (int ch = 0; ch < 3; ++ch) word |= static_cast<uint32_t>(c[ch]) << L.shift[ch];

    for (int64_t y = t; y < b; ++y)
        for (int64_t x = l; x < r; ++x) {
            uint8_t* dp = dst->pixels + ds->pitch * y + bytes * x;
            const uint32_t D = ReadRaw(dp, bytes);
            uint32_t out;
            if (mode == 0) {
                out = word;
            } else if (mode == 2 || mode == 3) {
                uint32_t S = 0;
                // Add and subtract scale the fill colour by p through Scale, then use the
                // channel-described add and subtract.
                for (int ch = 0; ch < 3; ++ch) S |= static_cast<uint32_t>(Scale(c[ch], p)) << L.shift[ch];
                out = mode == 2 ? AddByChannels(D, S, wide) : SubByChannels(D, S, wide);
                if (wide && mode == 3) out &= 0x00FFFFFF;
            } else {
                out = wide ? (D & 0xFF000000) : 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const int d = L.Get(D, ch), W = L.width[ch];
                    int v = d;
                    switch (mode) {
                    // 16-bit blends truncate toward zero and 32-bit ones floor through L8. Mode 10
                    // blends toward the inverse of the fill colour and mode 11 toward its product
                    // with the destination.
                    case 1: v = wide ? L8(d, c[ch], p) : d + (c[ch] - d) * p / 255; break;
                    case 4: v = (d * c[ch]) >> W; break;
                    case 10: {
                        const int inv = L.Max(ch) - c[ch];
                        v = wide ? L8(d, inv, p) : d + (inv - d) * p / 255;
                        break;
                    }
                    case 11: {
                        const int m = (d * c[ch]) >> W;
                        v = wide ? L8(d, m, p) : d + (m - d) * p / 255;
                        break;
                    }
                    }
                    out |= static_cast<uint32_t>(v) << L.shift[ch];
                }
            }
            WriteRaw(dp, bytes, out);
        }
}

}  // namespace ref
