// Digits of magnitudes by halves: chunks of digits joined by powers of the base, and values
// split by them, through the products of lib/product.h and division by the power's reciprocal.
// The values are the library's magnitudes, added, subtracted, compared and stepped by
// lib::uint; every word step is the library's own (lib/words.h): a chunk of a short value
// comes from division bit by bit, a chunk's digits from counting its places' powers, and a
// chunk's value from shift-and-add.
#include "lib/radix.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>
#include <vector>

#include "lib/product.h"
#include "lib/words.h"

namespace lib::radix {

namespace {

using words::add_carry;
using words::trimmed_size;
using Word = words::Word;
using Limbs = std::vector<Word>;

// Values up to this many limbs are cut into chunks by division by a word, and chunks up to
// this many are joined by multiplication by a word: quadratic, but with small steps.
constexpr std::size_t kShortLimbs = 8;
constexpr std::size_t kShortChunks = 8;
// Reciprocals of divisors up to this many limbs come from the library's own division. (The
// Newton step takes a divisor's top k / 2 + 2 limbs, fewer than its k only from 6 up.)
constexpr std::size_t kSmallReciprocalLimbs = 6;
// The quotient estimates below are at most two units off (see where they are made); one that
// is further off is a fault, and the correction gives up after this many units rather than
// run on.
constexpr unsigned kMostCorrections = 4;

const char kEstimateOff[] = "ubase quotient estimate out of bounds@lib::ubase::from_uint";

// x y as two words, by shift-and-add over y's bits: the low word returned, the high one in
// `high`.
Word multiply_word(Word x, Word y, Word& high)
{
    Word low = 0;
    high = 0;
    for (unsigned k = 0; y != 0; ++k, y >>= 1) {
        if ((y & 1) == 0) continue;
        Word carry = 0;
        low = add_carry(low, x << k, carry);
        high += (k != 0 ? x >> (32 - k) : 0) + carry;
    }
    return low;
}

// (rest 2^32 + x) / v bit by bit, rest < v: x becomes the quotient and the remainder is
// returned.
Word divide_word(Word& x, Word v, Word rest)
{
    Word q = 0;
    for (unsigned bit = 32; bit-- > 0;) {
        const Word out = rest >> 31;  // the bit the shift moves out of the word
        rest = (rest << 1) | ((x >> bit) & 1);
        const Word take = out | Word(rest >= v);
        rest -= v & (Word(0) - take);
        q = (q << 1) | take;
    }
    x = q;
    return rest;
}

// x /= v in place; returns the remainder.
Word divide_by_word(uint& x, Word v)
{
    Word rest = 0;
    for (std::uint32_t i = x.size; i-- > 0;) rest = divide_word(x.limbs[i], v, rest);
    x.size = static_cast<std::uint32_t>(trimmed_size(x.limbs, x.size));
    return rest;
}

// Room for n limbs, all of them in use: the caller fills them, and trims the size when the
// top ones may be zero.
uint magnitude(std::size_t n)
{
    uint r;
    r.reserve_discard(static_cast<std::uint32_t>(n));
    r.size = static_cast<std::uint32_t>(n);
    return r;
}

// The value of a[0..n).
uint value_of(const Word* a, std::size_t n)
{
    uint r = magnitude(trimmed_size(a, n));
    std::copy(a, a + r.size, r.limbs);
    return r;
}

uint product_of(const uint& a, const uint& b)
{
    if (a.is_zero() || b.is_zero()) return {};
    uint r = magnitude(std::size_t(a.size) + b.size);
    product::multiply(r.limbs, a.limbs, a.size, b.limbs, b.size);
    r.size = static_cast<std::uint32_t>(trimmed_size(r.limbs, r.size));
    return r;
}

uint sum(const uint& a, const uint& b)
{
    uint r;
    uint::add(r, a, b);
    return r;
}

// a - b, with b <= a.
uint difference(const uint& a, const uint& b)
{
    uint r;
    uint::subtract(r, a, b);
    return r;
}

// a with its lowest `limbs` limbs dropped.
uint shifted_down(const uint& a, std::size_t limbs)
{
    return a.size > limbs ? value_of(a.limbs + limbs, a.size - limbs) : uint();
}

// a B^limbs.
uint shifted_up(const uint& a, std::size_t limbs)
{
    if (a.is_zero()) return {};
    uint r = magnitude(limbs + a.size);
    std::fill(r.limbs, r.limbs + limbs, 0);
    std::copy(a.limbs, a.limbs + a.size, r.limbs + limbs);
    return r;
}

// B^limbs, B = 2^32.
uint power_of_two_32(std::size_t limbs)
{
    uint r = magnitude(limbs + 1);
    std::fill(r.limbs, r.limbs + limbs, 0);
    r.limbs[limbs] = 1;
    return r;
}

// A power of the chunk, W^(2^level), and the reciprocal for dividing by it, made when first
// asked for.
struct Power {
    uint value;
    uint reciprocal;
};

// The levels of powers a conversion can reach: W is above 2^26 in every base, so W^(2^level)
// passes a value of 2^32 limbs by level 33, and the search for the first power past a value
// looks one level further.
constexpr std::size_t kMostLevels = 36;

struct Radix {
    Word base;
    unsigned chunk_digits;  // digits in a chunk: W = base^chunk_digits is the largest below 2^32
    Word chunk;
    Word places[32];  // base^p for the places p of a chunk's digits
    Power powers[kMostLevels];
    std::size_t levels = 0;  // the powers made so far

    explicit Radix(unsigned b) : base(b), chunk_digits(0), chunk(1)
    {
        for (;;) {
            Word high;
            const Word next = multiply_word(chunk, base, high);
            if (high != 0) break;
            places[chunk_digits++] = chunk;
            chunk = next;
        }
    }

    const uint& power(std::size_t level)
    {
        if (level >= kMostLevels) throw std::bad_alloc();  // a value past any memory
        if (levels == 0) powers[levels++].value = uint::from_word(chunk);
        for (; levels <= level; ++levels) {
            powers[levels].value = product_of(powers[levels - 1].value, powers[levels - 1].value);
        }
        return powers[level].value;
    }

    const uint& reciprocal_of(std::size_t level);
};

// settle_quotient with q d already made.
uint settle(const uint& n, const uint& d, uint& q, uint qd)
{
    for (unsigned units = 0; uint::compare(qd, n) > 0; ++units) {
        if (units == kMostCorrections) throw std::runtime_error(kEstimateOff);
        q.decr();
        qd = difference(qd, d);
    }
    uint r = difference(n, qd);
    for (unsigned units = 0; uint::compare(r, d) >= 0; ++units) {
        if (units == kMostCorrections) throw std::runtime_error(kEstimateOff);
        q.incr();
        r = difference(r, d);
    }
    return r;
}

}  // namespace

uint settle_quotient(const uint& n, const uint& d, uint& q) { return settle(n, d, q, product_of(q, d)); }

namespace {

// floor(B^(2k) / d), d of k limbs. From the reciprocal of d's top h limbs, a little over
// half of them, one Newton step doubles the limbs that are right, and at most two units of
// correction make it exact.
uint reciprocal(const uint& d)
{
    const std::size_t k = d.size;
    const uint n = power_of_two_32(k << 1);
    if (k <= kSmallReciprocalLimbs) {
        uint rest = n, q;
        rest.divide(d, q);
        return q;
    }
    // With rho = B^(2k) / d, x = floor(B^(2h) / dh) B^l is rho (1 - e) with |e| < B^(1-h). The
    // step makes it rho (1 - e^2) but for a unit of rounding, and rho e^2 < B^(k + 3 - 2h) is
    // below one unit when 2h >= k + 4: the result is at most two units from floor(rho).
    const std::size_t h = ((k + 1) >> 1) + 2;
    const std::size_t l = k - h;
    const uint top = reciprocal(shifted_down(d, l));
    // x = top B^l, so that d x = (d top) B^l, set against B^(2k) as d top against B^(k + h).
    // The step's correction x |B^(2k) - d x| / B^(2k) is top |B^(k + h) - d top| / B^(2h);
    // the second factor's limbs below h - 2 make less than a unit of it and are left out.
    const uint dt = product_of(d, top);
    const uint m = power_of_two_32(k + h);
    const bool below = uint::compare(dt, m) <= 0;
    const uint gap = below ? difference(m, dt) : difference(dt, m);
    const uint c = shifted_down(product_of(top, shifted_down(gap, h - 2)), h + 2);
    // x + c, or x - c where d x is past B^(2k); and d times it, from d top and c d.
    uint x = shifted_up(top, l);
    uint dx = shifted_up(dt, l);
    const uint cd = product_of(c, d);
    if (below) {
        x = sum(x, c);
        dx = sum(dx, cd);
    } else {
        x = difference(x, c);
        dx = difference(dx, cd);
    }
    settle(n, d, x, static_cast<uint&&>(dx));
    return x;
}

const uint& Radix::reciprocal_of(std::size_t level)
{
    power(level);
    Power& p = powers[level];
    if (p.reciprocal.is_zero()) p.reciprocal = reciprocal(p.value);
    return p.reciprocal;
}

// The digits of x, which has fewer than `count` of them, and zeros above it up to `count`;
// x is used up. Each chunk's digits are counted from the top: how many times each place's
// power fits, fewer than the base.
void write_by_chunks(const Radix& radix, uint& x, std::uint16_t* out, std::size_t count)
{
    std::size_t at = 0;
    for (; !x.is_zero(); at += radix.chunk_digits) {
        Word chunk = divide_by_word(x, radix.chunk);
        for (unsigned p = radix.chunk_digits; p-- > 0;) {
            std::uint16_t digit = 0;
            for (const Word place = radix.places[p]; chunk >= place; chunk -= place) ++digit;
            if (at + p < count) out[at + p] = digit;
        }
    }
    // Every chunk wrote all its digits, zeros included: only the places above the last are left.
    std::fill(out + std::min(at, count), out + count, 0);
}

// The `count` digits of x, x < W^(2^(level + 1)) with count = chunk_digits 2^(level + 1):
// the quotient and the remainder of x by W^(2^level) give the two halves. x is used up.
void write_by_halves(Radix& radix, uint& x, std::size_t level, std::uint16_t* out, std::size_t count)
{
    if (x.size <= kShortLimbs || level == 0) {
        write_by_chunks(radix, x, out, count);
        return;
    }
    const std::size_t low = std::size_t(radix.chunk_digits) << level;
    if (x.size < radix.power(level).size) {
        // Below the power: the upper half is zeros.
        std::fill(out + low, out + count, 0);
        write_by_halves(radix, x, level - 1, out, low);
        return;
    }
    const uint& r = radix.reciprocal_of(level);
    const uint& d = radix.power(level);
    // x < d^2 <= B^(2k), so x r / B^(2k) is less than one short of the quotient; x's limbs
    // below k - 1 make less than one more of it, so they are left out of the product: the
    // estimate is at most two units below the quotient.
    const std::size_t k = d.size;
    uint q = shifted_down(product_of(shifted_down(x, k - 1), r), k + 1);
    x = settle_quotient(x, d, q);
    write_by_halves(radix, x, level - 1, out, low);
    write_by_halves(radix, q, level - 1, out + low, count - low);
}

// The digits up to the last that is not zero.
std::uint32_t significant_digits(const std::uint16_t* digits, std::size_t count)
{
    while (count > 0 && digits[count - 1] == 0) --count;
    return static_cast<std::uint32_t>(count);
}

// The value of chunks[0..n), least significant first, each below W: two halves joined by
// the power of W that the lower one spans.
uint join_chunks(Radix& radix, const Word* chunks, std::size_t n)
{
    if (n <= kShortChunks) {
        // value = value W + chunk, from the top chunk down; each step adds at most one limb.
        Limbs value(n + 1), next(n + 1);
        std::size_t size = 0;
        for (std::size_t i = n; i-- > 0;) {
            // The product fills next[0..size]; with nothing yet, next is only the chunk.
            if (size != 0) {
                product::multiply(next.data(), value.data(), size, &radix.chunk, 1);
            } else {
                next[0] = 0;
            }
            words::add_to(next.data(), size + 1, chunks + i, 1);
            size = trimmed_size(next.data(), size + 1);
            value.swap(next);
        }
        return value_of(value.data(), size);
    }
    const std::size_t level = std::bit_width(n - 1) - 1;
    const std::size_t low = std::size_t(1) << level;  // the largest power of two below n
    const uint high = product_of(join_chunks(radix, chunks + low, n - low), radix.power(level));
    return sum(high, join_chunks(radix, chunks, low));
}

}  // namespace

std::uint32_t write_digits(const uint& m, unsigned base, std::uint16_t* digits, std::uint32_t room)
{
    Radix radix(base);
    uint x(m);
    if (x.size <= kShortLimbs) {
        write_by_chunks(radix, x, digits, room);
        return significant_digits(digits, room);
    }
    // The first level whose power's square exceeds m. With n limbs in m and s in the power,
    // B^(n - 1) <= m < B^n and B^(2s - 2) <= power^2 < B^(2s): only between those bounds
    // does the square have to be made to tell.
    std::size_t level = 0;
    for (;; ++level) {
        const std::size_t s = radix.power(level).size;
        if ((s << 1) - 2 >= x.size) break;
        if ((s << 1) >= x.size && uint::compare(radix.power(level + 1), x) > 0) break;
    }
    std::vector<std::uint16_t> all(std::size_t(radix.chunk_digits) << (level + 1));
    write_by_halves(radix, x, level, all.data(), all.size());
    const std::uint32_t count = significant_digits(all.data(), all.size());
    std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count), digits);
    return count;
}

uint read_digits(const std::uint16_t* digits, std::uint32_t count, unsigned base)
{
    Radix radix(base);
    // Chunks of chunk_digits digits from the least significant up, each read from its top
    // digit down by shift-and-add.
    Limbs chunks;
    for (std::size_t from = 0; from < count; from += radix.chunk_digits) {
        const std::size_t to = std::min<std::size_t>(count, from + radix.chunk_digits);
        Word value = 0;
        for (std::size_t i = to; i-- > from;) {
            Word high;  // 0: the chunk stays below W
            value = multiply_word(value, radix.base, high) + digits[i];
        }
        chunks.push_back(value);
    }
    return join_chunks(radix, chunks.data(), chunks.size());
}

}  // namespace lib::radix
