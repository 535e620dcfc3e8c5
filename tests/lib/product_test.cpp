// The products behind the digit conversion, each method alone and the methods chained, beside
// the library's own bit-serial multiplication; and the division's last step, whose correction
// of a quotient estimate has a bound.
#include <cstddef>
#include <random>
#include <stdexcept>
#include <vector>

#include "lib/product.h"
#include "lib/radix.h"
#include "lib_test_util.h"

using libtest::expect_throw;
using libtest::Limbs;
using libtest::limbs_of;
using libtest::make_uint;
using lib::product::Tiers;

namespace {

constexpr std::size_t kNever = ~std::size_t(0);

// The methods as the tiers choose them. The transforms' least length is 64 limbs of product,
// whatever the tiers.
struct Method {
    const char* name;
    Tiers tiers;
};
const Method kMethods[] = {
    {"windows", {kNever, kNever}},
    {"halves down to four limbs", {4, kNever}},
    {"transforms over halves down to four limbs", {4, 64}},
    {"transforms over windows", {kNever, 64}},
    {"as shipped", lib::product::kTiers},
};

// The product by one method, as the limbs of a trimmed value.
Limbs product_by(const Limbs& a, const Limbs& b, const Tiers& tiers)
{
    Limbs r(a.size() + b.size(), 0x5A5A5A5Au);  // stale words must not leak through
    lib::product::multiply(r.data(), a.data(), a.size(), b.data(), b.size(), tiers);
    return limbs_of(make_uint(r));
}

Limbs reference_product(const Limbs& a, const Limbs& b)
{
    lib::uint r;
    lib::uint::multiply(r, make_uint(a), make_uint(b));
    return limbs_of(r);
}

// Operands of a kind: random words (a quarter all ones and a quarter zero, so that carries and
// borrows run far); all ones (B^n - 1, the largest of each length); one bit, at the top (a power
// of two, whose transform is all powers of two, -1 among them); or sparse, a word in eleven
// (whose pieces' products are mostly zero).
enum Kind { kRandom, kAllOnes, kOneBit, kSparse };

Limbs operand(std::mt19937& gen, std::size_t n, Kind kind)
{
    Limbs x(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t pick = gen() % 4;
        const std::uint32_t random = pick == 0 ? 0xFFFFFFFFu : pick == 1 ? 0 : static_cast<std::uint32_t>(gen());
        if (kind == kRandom || (kind == kSparse && i % 11 == 5)) x[i] = random;
        if (kind == kAllOnes) x[i] = 0xFFFFFFFFu;
    }
    x.back() |= kind == kOneBit ? 0x80000000u : kind == kSparse ? 1 : 0;
    return x;
}

// The kinds met in one product: alike, and a random operand with each of the others.
const struct {
    Kind a, b;
} kKindPairs[] = {{kRandom, kRandom}, {kAllOnes, kAllOnes}, {kOneBit, kOneBit}, {kSparse, kSparse},
                  {kRandom, kOneBit}, {kRandom, kSparse},   {kAllOnes, kRandom}};

// Every method on every shape: one limb, far apart in length, just off each other, the windows'
// scratch on the stack and past it, past the least transform, and both operands past it.
TEST(Product, EveryMethodBesideTheBitSerialOne)
{
    const struct {
        std::size_t na, nb;
    } shapes[] = {{1, 1}, {1, 97}, {5, 3}, {31, 33}, {32, 32}, {64, 64}, {100, 7}, {257, 255}, {300, 300}, {600, 250}};
    std::mt19937 gen(12);
    for (const auto& shape : shapes) {
        for (const auto& kinds : kKindPairs) {
            const Limbs a = operand(gen, shape.na, kinds.a), b = operand(gen, shape.nb, kinds.b);
            const Limbs want = reference_product(a, b);
            for (const Method& m : kMethods) {
                SCOPED_TRACE(testing::Message() << shape.na << " x " << shape.nb << " limbs, kinds " << kinds.a
                                                << " and " << kinds.b << ", " << m.name);
                ASSERT_EQ(product_by(a, b, m.tiers), want);
            }
        }
    }
}

// Long enough that the transforms' pieces are transforms themselves (products modulo
// 2^N' + 1 of their own pieces), beside halves over windows.
TEST(Product, TransformsInsideTransforms)
{
    std::mt19937 gen(13);
    for (const Kind kind : {kRandom, kAllOnes}) {
        const Limbs a = operand(gen, 2048, kind), b = operand(gen, 2048, kind);
        const Limbs want = product_by(a, b, {kNever, kNever});
        for (const Tiers tiers : {Tiers{4, 64}, Tiers{kNever, 64}, lib::product::kTiers}) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << kind << ", tiers " << tiers.halves << ", " << tiers.transform);
            ASSERT_EQ(product_by(a, b, tiers), want);
        }
    }
}

// The pieces' products modulo 2^N + 1 on their own, by transform (pieces of two words at this
// length) and by a product reduced, beside the bit-serial product reduced by the library's
// division: powers of 2^32 at the pieces' places and their neighbours, whose products wrap
// past 2^N to -1 and other negative terms; 0 and 2^N (-1 itself); random residues.
TEST(Product, ModuloTwoToTheNPlusOne)
{
    constexpr std::size_t L = 64;
    const Tiers tiers[] = {{4, 64}, {kNever, 64}, {kNever, kNever}};
    const auto by = [&](Limbs a, const Limbs& b, const Tiers& t) {
        lib::product::multiply_modulo(a.data(), a.data(), b.data(), L, t);  // into a itself
        return a;
    };
    const auto power = [&](std::size_t s) {
        Limbs x(L + 1, 0);
        x[s] = 1;
        return x;
    };
    for (const std::size_t s : {0, 1, 2, 3, 31, 32, 33, 62, 63}) {
        for (const std::size_t t : {0, 1, 2, 3, 31, 32, 33, 62, 63}) {
            // B^(s + t), or past 2^N = B^L: -B^(s + t - L) = 2^N + 1 - B^(s + t - L).
            Limbs want = power(s + t < L ? s + t : L);
            if (s + t > L) {
                want.assign(L + 1, 0);
                want[0] = 1;
                for (std::size_t i = s + t - L; i < L; ++i) want[i] = 0xFFFFFFFFu;
            }
            for (const Tiers& tier : tiers) {
                SCOPED_TRACE(testing::Message()
                             << "B^" << s << " B^" << t << ", tiers " << tier.halves << ", " << tier.transform);
                ASSERT_EQ(by(power(s), power(t), tier), want);
            }
        }
    }
    Limbs modulus(L + 1, 0);
    modulus[0] = modulus[L] = 1;
    const lib::uint F = make_uint(modulus);
    std::mt19937 gen(14);
    const Limbs minus_one = power(L), zero(L + 1, 0);
    for (int i = 0; i < 24; ++i) {
        Limbs a = operand(gen, L + 1, i % 3 == 0 ? kAllOnes : kRandom), b = operand(gen, L + 1, kRandom);
        a[L] = b[L] = 0;
        if (i == 1) a = minus_one;
        if (i == 2) b = minus_one;
        if (i == 3) a = b = minus_one;
        if (i == 4) b = zero;
        lib::uint rest;
        lib::uint::multiply(rest, make_uint(a), make_uint(b));
        lib::uint quotient;
        rest.divide(F, quotient);
        Limbs want = limbs_of(rest);
        want.resize(L + 1, 0);
        for (const Tiers& tier : tiers) {
            SCOPED_TRACE(testing::Message() << "pair " << i << ", tiers " << tier.halves << ", " << tier.transform);
            ASSERT_EQ(by(a, b, tier), want);
        }
    }
}

// q, an estimate of n / d, comes to the quotient when it is at most four units off either way,
// and is refused when it is further off: the correction takes a step per unit, so an estimate
// far off would otherwise take as many steps as it is off.
TEST(Product, QuotientCorrectionIsBounded)
{
    const lib::uint d = make_uint({0x9E3779B9u, 0x7F4A7C15u, 3});
    const lib::uint q = make_uint({0xFFFFFFFEu, 0xFFFFFFFFu, 12});
    const lib::uint rest = make_uint({0x12345678u, 0x9ABCDEF0u, 2});
    lib::uint n;
    lib::uint::multiply(n, q, d);
    lib::uint::add(n, n, rest);
    for (const int off : {0, 1, -1, 2, -2, 4, -4, 5, -5, 1000, -1000}) {
        SCOPED_TRACE(off);
        lib::uint estimate = q;
        for (int i = 0; i < off; ++i) estimate.incr();
        for (int i = 0; i > off; --i) estimate.decr();
        if (off >= -4 && off <= 4) {
            const lib::uint r = lib::radix::settle_quotient(n, d, estimate);
            EXPECT_EQ(limbs_of(estimate), limbs_of(q));
            EXPECT_EQ(limbs_of(r), limbs_of(rest));
        } else {
            expect_throw<std::runtime_error>([&] { lib::radix::settle_quotient(n, d, estimate); },
                                             "ubase quotient estimate out of bounds@lib::ubase::from_uint");
        }
    }
}

}  // namespace
