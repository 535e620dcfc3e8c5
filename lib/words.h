// The word steps the number library is built from: additions and subtractions of 32-bit words
// with a carry or borrow bit, shifts, and comparisons. Nothing here multiplies or divides in
// hardware, and neither does anything built on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lib::words {

using Word = std::uint32_t;

// x + y + carry, carry in and out as 0 or 1.
inline Word add_carry(Word x, Word y, Word& carry)
{
    const Word s = x + y;
    const Word c = s < x;
    const Word r = s + carry;
    carry = c | (r < s);
    return r;
}

// x - y - borrow, borrow in and out as 0 or 1.
inline Word sub_borrow(Word x, Word y, Word& borrow)
{
    const Word d = x - y;
    const Word b = x < y;
    const Word r = d - borrow;
    borrow = b | (d < borrow);
    return r;
}

// Word j of b[0..nb) shifted left by k bits (k < 32), for j = 0 .. nb: word nb holds the bits
// shifted out of the top. A shift by 32 is undefined, so the bits coming in from below are 0 at
// k = 0.
inline Word shifted_word(const Word* b, std::size_t nb, std::size_t j, unsigned k)
{
    const Word high = j < nb ? b[j] << k : 0;
    const Word low = (j > 0 && j <= nb && k > 0) ? b[j - 1] >> (32 - k) : 0;
    return high | low;
}

// r[0..n) += a[0..m), m <= n; returns the carry out of the top.
inline Word add_to(Word* r, std::size_t n, const Word* a, std::size_t m)
{
    Word carry = 0;
    std::size_t i = 0;
    for (; i < m; ++i) r[i] = add_carry(r[i], a[i], carry);
    for (; carry != 0 && i < n; ++i) carry = ++r[i] == 0;
    return carry;
}

// r[0..n) -= a[0..m), m <= n; returns the borrow out of the top.
inline Word subtract_from(Word* r, std::size_t n, const Word* a, std::size_t m)
{
    Word borrow = 0;
    std::size_t i = 0;
    for (; i < m; ++i) r[i] = sub_borrow(r[i], a[i], borrow);
    for (; borrow != 0 && i < n; ++i) borrow = r[i]-- == 0;
    return borrow;
}

// The length of a[0..n) without its zero words at the top.
inline std::size_t trimmed_size(const Word* a, std::size_t n)
{
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

}  // namespace lib::words
