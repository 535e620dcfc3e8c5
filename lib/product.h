// Products of long magnitudes for the digit conversion, from the library's own word steps
// (lib/words.h) alone: no hardware multiply or divide. Three methods, each for the lengths it
// is fastest at:
// - by windows: one operand's multiples 0 to 15 made by addition, then added in at their
//   places four bits of the other operand at a time (shift-and-add, a nibble a step);
// - by halves: three products of half the length in place of four (Karatsuba), down to the
//   windows;
// - by transform: the operands cut into pieces whose cyclic products come from a number-
//   theoretic transform modulo 2^N + 1, where the roots of unity are powers of two, so that
//   the transform itself is shifts, additions and subtractions; the pieces' products are
//   products modulo 2^N' + 1 again, taken the same way or by halves.
// A product of n limbs by windows costs about 8 n^2 word additions, by halves n^1.58 of them,
// by transform about n log n.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lib::product {

using Word = std::uint32_t;

// The lengths at which the methods take over: by halves once the shorter operand has `halves`
// limbs; by transform once the product has `transform` limbs. Measured on the conversion of
// long digit texts (bench_lib's tally rows); the tests choose small ones to reach every method
// with short values.
struct Tiers {
    std::size_t halves;
    std::size_t transform;
};
inline constexpr Tiers kTiers{32, 4096};

// r[0..na+nb) = a[0..na) * b[0..nb), na and nb at least 1; r is neither operand.
void multiply(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb, const Tiers& tiers = kTiers);

// The transform's pieces' products: r = a * b modulo 2^N + 1, N = 32 L, for residues a and b
// of L + 1 words each, from 0 to 2^N (which is -1); r may be a or b.
void multiply_modulo(Word* r, const Word* a, const Word* b, std::size_t L, const Tiers& tiers = kTiers);

}  // namespace lib::product
