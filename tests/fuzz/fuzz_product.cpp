// The digit conversion's products (lib/product.h) against GMP. Input: a byte choosing the
// tiers, two lengths (up to 1,024 limbs each), each operand's kind byte and seed, the words of
// a random operand; then a length and a byte of kinds for a product modulo 2^N + 1.
//
// Products of every shape, by every method the tiers reach (windows alone, halves down to
// four limbs, transforms at their least length over halves or over windows, as shipped), are
// GMP's; so are products modulo 2^N + 1 of residues cut from the operands, 2^N (-1) among
// them.
#include <vector>

#include "fuzz_gmp.h"
#include "lib/product.h"

namespace {

using lib::product::Tiers;
using Word = uint32_t;

constexpr size_t kNever = ~size_t(0);
const Tiers kChoices[] = {{kNever, kNever}, {4, kNever}, {4, 64}, {kNever, 64}, {24, 200}, lib::product::kTiers};

// An operand of n words: the input's words (then a generator's, once they run out), all ones,
// sparse (the seed in every thirteenth word), or one bit at the top.
std::vector<Word> Operand(fuzz::Input& in, size_t n, uint8_t kind, uint32_t seed)
{
    std::vector<Word> x(n, 0);
    uint32_t s = seed | 1;
    for (size_t i = 0; i < n; ++i) {
        switch (kind % 4) {
        case 0:
            if (in.Left() >= 4) {
                x[i] = in.U32();
            } else {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                x[i] = s;
            }
            break;
        case 1: x[i] = 0xFFFFFFFFu; break;
        case 2: x[i] = i % 13 == seed % 13 ? seed : 0; break;
        default: x[i] = i + 1 == n ? 0x80000000u : 0;
        }
    }
    return x;
}

void ToMpz(const std::vector<Word>& x, mpz_t out) { mpz_import(out, x.size(), -1, sizeof(Word), 0, 0, x.data()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in{data, size};
    const Tiers tiers = kChoices[in.Byte() % (sizeof(kChoices) / sizeof(kChoices[0]))];
    const size_t na = 1 + (size_t(in.Byte()) | size_t(in.Byte() & 3) << 8);
    const size_t nb = 1 + (size_t(in.Byte()) | size_t(in.Byte() & 3) << 8);
    const uint8_t kindA = in.Byte(), kindB = in.Byte();
    const uint32_t seedA = in.U32(), seedB = in.U32();
    const std::vector<Word> a = Operand(in, na, kindA, seedA), b = Operand(in, nb, kindB, seedB);

    fuzz::Mpz ga, gb, want, got;
    ToMpz(a, ga.v);
    ToMpz(b, gb.v);
    mpz_mul(want.v, ga.v, gb.v);
    std::vector<Word> r(na + nb, 0x5A5A5A5Au);
    lib::product::multiply(r.data(), a.data(), na, b.data(), nb, tiers);
    ToMpz(r, got.v);
    FUZZ_CHECK(mpz_cmp(got.v, want.v) == 0);

    // Residues of L + 1 words: the operands' low words, or 2^N itself.
    const size_t L = 1 + in.Byte() % 160;
    const uint8_t minus = in.Byte();
    std::vector<Word> ra(L + 1, 0), rb(L + 1, 0);
    std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(L, na)), ra.begin());
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(L, nb)), rb.begin());
    for (auto [residue, bit] : {std::pair{&ra, 1}, std::pair{&rb, 2}}) {
        if ((minus & bit) == 0) continue;
        std::fill(residue->begin(), residue->end(), 0);
        (*residue)[L] = 1;
    }
    fuzz::Mpz modulus;
    mpz_setbit(modulus.v, 32 * L);
    mpz_add_ui(modulus.v, modulus.v, 1);
    ToMpz(ra, ga.v);
    ToMpz(rb, gb.v);
    mpz_mul(want.v, ga.v, gb.v);
    mpz_mod(want.v, want.v, modulus.v);
    lib::product::multiply_modulo(ra.data(), ra.data(), rb.data(), L, tiers);
    FUZZ_CHECK(ra[L] <= 1 && (ra[L] == 0 || std::all_of(ra.begin(), ra.begin() + static_cast<std::ptrdiff_t>(L),
                                                        [](Word w) { return w == 0; })));
    ToMpz(ra, got.v);
    FUZZ_CHECK(mpz_cmp(got.v, want.v) == 0);
    return 0;
}
