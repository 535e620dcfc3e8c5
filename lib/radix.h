// Conversion between a magnitude and its digits in a base from 2 to 36, in time that grows
// far more slowly than the square of the digits. The digits go in chunks of as many as a word
// holds, and the chunks are joined (or the value split) in halves by powers of the base,
// through the products of lib/product.h and a division by multiplication with the divisor's
// reciprocal. A file can hand Vornik a tally of millions of digits: read and written one digit
// at a time (a division of the whole value per digit), such a tally would take hours. Like the
// rest of the library, the conversion multiplies and divides with no hardware multiply or
// divide.
#pragma once

#include <cstdint>

#include "lib/uint.h"

namespace lib::radix {

// Writes the digits of m in the base (2 to 36), least significant first and without leading
// zeros, to digits, which has room for `room` of them, at least as many as m has. Returns
// their count: 0 for the value 0.
std::uint32_t write_digits(const uint& m, unsigned base, std::uint16_t* digits, std::uint32_t room);

// The value of `count` digits, least significant first, each below the base (2 to 36).
uint read_digits(const std::uint16_t* digits, std::uint32_t count, unsigned base);

// The division's last step: q, an estimate of floor(n / d) at most four units off either
// way, becomes floor(n / d), and the remainder is returned. An estimate further off throws
// std::runtime_error rather than take a step per unit.
uint settle_quotient(const uint& n, const uint& d, uint& q);

}  // namespace lib::radix
