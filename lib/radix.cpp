// Digits of magnitudes by halves: chunks of digits joined by powers of the base, and values
// split by them, with a halving multiplication and reciprocal division. The values are the
// library's magnitudes, and their additions, subtractions and comparisons the library's own;
// the products take limb arrays, since the library's multiplication is bit-serial.
#include "lib/radix.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace lib::radix {

namespace {

using Word = std::uint32_t;
using Wide = std::uint64_t;
using Limbs = std::vector<Word>;  // scratch of the products, least significant first

// Below this many limbs the product is taken limb by limb: the halving costs more than it
// saves.
constexpr std::size_t kSchoolbookLimbs = 32;
// Values up to this many limbs are cut into chunks by division by a word, and chunks up to
// this many are joined by multiplication by a word: quadratic, but with small steps.
constexpr std::size_t kShortLimbs = 48;
constexpr std::size_t kShortChunks = 48;
// Reciprocals of divisors up to this many limbs come from the library's own division.
constexpr std::size_t kSmallReciprocalLimbs = 16;

std::size_t trimmed_size(const Word* a, std::size_t n)
{
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

// r[0..n) += a[0..m), m <= n; returns the carry out of the top.
Word add_to(Word* r, std::size_t n, const Word* a, std::size_t m)
{
    Wide carry = 0;
    std::size_t i = 0;
    for (; i < m; ++i) {
        carry += Wide(r[i]) + a[i];
        r[i] = Word(carry);
        carry >>= 32;
    }
    for (; carry != 0 && i < n; ++i) {
        carry += r[i];
        r[i] = Word(carry);
        carry >>= 32;
    }
    return Word(carry);
}

// r[0..n) -= a[0..m), m <= n; returns the borrow out of the top.
Word subtract_from(Word* r, std::size_t n, const Word* a, std::size_t m)
{
    Word borrow = 0;
    std::size_t i = 0;
    for (; i < m; ++i) {
        const Wide d = Wide(r[i]) - a[i] - borrow;
        r[i] = Word(d);
        borrow = Word(d >> 63);
    }
    for (; borrow != 0 && i < n; ++i) {
        borrow = r[i] == 0;
        --r[i];
    }
    return borrow;
}

void multiply_schoolbook(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb)
{
    std::fill(r, r + na + nb, 0);
    for (std::size_t i = 0; i < na; ++i) {
        const Wide ai = a[i];
        Wide carry = 0;
        for (std::size_t j = 0; j < nb; ++j) {
            carry += ai * b[j] + r[i + j];
            r[i + j] = Word(carry);
            carry >>= 32;
        }
        r[i + nb] = Word(carry);
    }
}

// r[0..na+nb) = a * b; r is neither operand.
void multiply(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb)
{
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb < kSchoolbookLimbs) {
        multiply_schoolbook(r, a, na, b, nb);
        return;
    }
    const std::size_t half = (na + 1) / 2;
    if (nb <= half) {
        // Far apart in length: the longer in pieces as long as the shorter, each product
        // added in at its place.
        std::fill(r, r + na + nb, 0);
        Limbs piece(2 * nb);
        for (std::size_t at = 0; at < na; at += nb) {
            const std::size_t n = std::min(nb, na - at);
            multiply(piece.data(), a + at, n, b, nb);
            add_to(r + at, na + nb - at, piece.data(), n + nb);
        }
        return;
    }
    // a = a1 B^half + a0 and b = b1 B^half + b0: a0 b0 and a1 b1 go to their places, and
    // (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 = a0 b1 + a1 b0 is added in between.
    const std::size_t na1 = na - half;
    const std::size_t nb1 = nb - half;
    multiply(r, a, half, b, half);
    multiply(r + 2 * half, a + half, na1, b + half, nb1);
    Limbs sa(a, a + half);
    Limbs sb(b, b + half);
    sa.push_back(add_to(sa.data(), half, a + half, na1));
    sb.push_back(add_to(sb.data(), half, b + half, nb1));
    Limbs middle(2 * half + 2);
    multiply(middle.data(), sa.data(), half + 1, sb.data(), half + 1);
    subtract_from(middle.data(), middle.size(), r, 2 * half);
    subtract_from(middle.data(), middle.size(), r + 2 * half, na1 + nb1);
    add_to(r + half, na + nb - half, middle.data(), trimmed_size(middle.data(), middle.size()));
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

uint product(const uint& a, const uint& b)
{
    if (a.is_zero() || b.is_zero()) return {};
    uint r = magnitude(std::size_t(a.size) + b.size);
    multiply(r.limbs, a.limbs, a.size, b.limbs, b.size);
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

// q becomes floor(n / d) from an estimate a few units off it either way; the remainder is
// returned.
uint settle_quotient(const uint& n, const uint& d, uint& q)
{
    uint qd = product(q, d);
    while (uint::compare(qd, n) > 0) {
        q.decr();
        qd = difference(qd, d);
    }
    uint r = difference(n, qd);
    while (uint::compare(r, d) >= 0) {
        q.incr();
        r = difference(r, d);
    }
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

// floor(B^(2k) / d), d of k limbs. From the reciprocal of d's top h limbs, a little over
// half of them, one Newton step doubles the limbs that are right, and a few units of
// correction make it exact.
uint reciprocal(const uint& d)
{
    const std::size_t k = d.size;
    uint n = power_of_two_32(2 * k);
    if (k <= kSmallReciprocalLimbs) {
        uint q;
        n.divide(d, q);
        return q;
    }
    // x = floor(B^(2h) / dh) B^l is within a relative B^(1-h) of B^(2k) / d; the step squares
    // that, to below one unit when 2h - 2 >= k + 2.
    const std::size_t h = (k + 1) / 2 + 2;
    const std::size_t l = k - h;
    const uint top = reciprocal(shifted_down(d, l));
    uint x = magnitude(l + top.size);
    std::fill(x.limbs, x.limbs + l, 0);
    std::copy(top.limbs, top.limbs + top.size, x.limbs + l);
    const uint dx = product(d, x);
    // x + x (B^(2k) - d x) / B^(2k), the correction taken on the side it lies.
    if (uint::compare(dx, n) <= 0) {
        x = sum(x, shifted_down(product(x, difference(n, dx)), 2 * k));
    } else {
        x = difference(x, shifted_down(product(x, difference(dx, n)), 2 * k));
    }
    settle_quotient(n, d, x);
    return x;
}

// A power of the chunk, W^(2^level), and the reciprocal for dividing by it, made when first
// asked for.
struct Power {
    uint value;
    uint reciprocal;
};

struct Radix {
    unsigned base;
    unsigned chunk_digits;  // digits in a chunk: W = base^chunk_digits is the largest below 2^32
    Word chunk;
    std::vector<Power> powers;

    explicit Radix(unsigned b) : base(b), chunk_digits(0), chunk(1)
    {
        while (Wide(chunk) * base <= 0xFFFFFFFFu) {
            chunk *= base;
            ++chunk_digits;
        }
    }

    const uint& power(std::size_t level)
    {
        if (powers.empty()) powers.push_back(Power{uint::from_word(chunk), {}});
        while (powers.size() <= level) powers.push_back(Power{product(powers.back().value, powers.back().value), {}});
        return powers[level].value;
    }

    const uint& reciprocal_of(std::size_t level)
    {
        power(level);
        Power& p = powers[level];
        if (p.reciprocal.is_zero()) p.reciprocal = reciprocal(p.value);
        return p.reciprocal;
    }
};

// x /= v in place; returns the remainder.
Word divide_by_word(uint& x, Word v)
{
    Wide remainder = 0;
    for (std::size_t i = x.size; i-- > 0;) {
        const Wide current = (remainder << 32) | x.limbs[i];
        x.limbs[i] = Word(current / v);
        remainder = current % v;
    }
    x.size = static_cast<std::uint32_t>(trimmed_size(x.limbs, x.size));
    return Word(remainder);
}

// The digits of x, which has fewer than `count` of them, and zeros above it up to `count`;
// x is used up.
void write_by_chunks(const Radix& radix, uint& x, std::uint16_t* out, std::size_t count)
{
    std::size_t i = 0;
    while (!x.is_zero()) {
        Word chunk = divide_by_word(x, radix.chunk);
        for (unsigned t = 0; t < radix.chunk_digits && i < count; ++t) {
            out[i++] = static_cast<std::uint16_t>(chunk % radix.base);
            chunk /= radix.base;
        }
    }
    std::fill(out + i, out + count, 0);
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
    // below k - 1 make less than one more of it, so they are left out of the product.
    const std::size_t k = d.size;
    uint q = shifted_down(product(shifted_down(x, k - 1), r), k + 1);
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
        // Each chunk adds at most one limb.
        uint r = magnitude(n);
        r.size = 0;
        for (std::size_t i = n; i-- > 0;) {
            Wide carry = chunks[i];
            for (std::uint32_t j = 0; j < r.size; ++j) {
                carry += Wide(r.limbs[j]) * radix.chunk;
                r.limbs[j] = Word(carry);
                carry >>= 32;
            }
            if (carry != 0) r.limbs[r.size++] = Word(carry);
        }
        return r;
    }
    const std::size_t level = std::bit_width(n - 1) - 1;
    const std::size_t low = std::size_t(1) << level;  // the largest power of two below n
    const uint high = product(join_chunks(radix, chunks + low, n - low), radix.power(level));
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
        if (2 * s - 2 >= x.size) break;
        if (2 * s >= x.size && uint::compare(radix.power(level + 1), x) > 0) break;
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
    std::vector<Word> chunks((count + radix.chunk_digits - 1) / radix.chunk_digits);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const std::size_t from = c * radix.chunk_digits;
        const std::size_t to = std::min<std::size_t>(count, from + radix.chunk_digits);
        Word value = 0;
        for (std::size_t i = to; i-- > from;) value = value * base + digits[i];
        chunks[c] = value;
    }
    return join_chunks(radix, chunks.data(), chunks.size());
}

}  // namespace lib::radix
