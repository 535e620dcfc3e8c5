// Conversion between a magnitude and its digits in a base from 2 to 36, in time that grows
// far more slowly than the square of the digits. The digits go in chunks of as many as a word
// holds, and the chunks are joined (or the value split) in halves by powers of the base,
// through a multiplication that splits its operands in halves too (three products of half
// the size in place of four) and a division by multiplication with the divisor's reciprocal.
// A file can hand Vornik a tally of millions of digits: read and written one digit at a time
// (a division of the whole value per digit), such a tally would take hours.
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

}  // namespace lib::radix
