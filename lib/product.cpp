// Products by windows, by halves and by transform (see product.h), all from additions,
// subtractions, shifts and comparisons of 32-bit words.
#include "lib/product.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "lib/words.h"

namespace lib::product {

namespace {

using words::add_carry;
using words::add_to;
using words::shifted_word;
using words::sub_borrow;
using words::subtract_from;
using words::trimmed_size;
using Limbs = std::vector<Word>;

// ---- By windows
//
// The operands as halves of words (16-bit digits), so that each of a's halves is four
// nibbles: b's multiples by 0 to 15 are tabled half by half, and the product of a nibble and
// b is a row of the table added into columns of 32-bit sums, one set of columns per nibble's
// place. The sums carry nothing until the end (a column adds at most 2 nb products of a
// nibble and a half, each below 2^20), so the additions are independent of each other.

// The longest b taken by windows: its columns stay below 2^32 up to 2184 limbs.
constexpr std::size_t kMostWindows = 1024;
// Scratch of up to this many words lives on the stack.
constexpr std::size_t kStackScratch = 2048;

// r[0..na+nb) = a * b, nb <= kMostWindows. About 16 na nb additions of words with no carry
// between them, and 32 nb for the table: fastest when b is short.
void multiply_by_windows(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb)
{
    // The table's rows: b's halves, and zeros up to a multiple of four, so that a row is added
    // four words at a time (which compilers do in one vector step).
    const std::size_t hb = ((nb + 1) >> 1) << 2;
    const std::size_t hn = (na << 1) + hb;  // the columns of a place
    const std::size_t words = (hb << 4) + (hn << 2);
    Word local[kStackScratch];
    Limbs heap;
    Word* table = local;
    if (words > kStackScratch) {
        heap.resize(words);
        table = heap.data();
    }
    Word* const columns = table + (hb << 4);
    std::fill(table, table + words, 0);
    // row[v] = v b, half by half, each row the one before plus b.
    const Word* row[16];
    row[0] = table;
    Word* one = table + hb;
    for (std::size_t j = 0; j < nb; ++j) {
        one[j << 1] = b[j] & 0xFFFF;
        one[(j << 1) + 1] = b[j] >> 16;
    }
    row[1] = one;
    Word* entry = one;
    for (unsigned v = 2; v < 16; ++v) {
        const Word* before = entry;
        entry += hb;
        for (std::size_t j = 0; j < hb; ++j) entry[j] = before[j] + one[j];
        row[v] = entry;
    }
    for (std::size_t i = 0; i < (na << 1); ++i) {
        const Word half = (i & 1) != 0 ? a[i >> 1] >> 16 : a[i >> 1] & 0xFFFF;
        Word* into = columns + i;
        for (unsigned place = 0; place < 16; place += 4, into += hn) {
            const Word v = (half >> place) & 15;
            if (v == 0) continue;
            const Word* add = row[v];
            for (std::size_t j = 0; j < hb; j += 4) {
                const Word s0 = into[j] + add[j], s1 = into[j + 1] + add[j + 1];
                const Word s2 = into[j + 2] + add[j + 2], s3 = into[j + 3] + add[j + 3];
                into[j] = s0;
                into[j + 1] = s1;
                into[j + 2] = s2;
                into[j + 3] = s3;
            }
        }
    }
    // Column c of the place p bits up weighs 2^(16 c + p): the columns of the four places and
    // the carry from below, summed in two words, give the product's half c and the carry
    // above. The columns past the product's halves hold zeros.
    Word carry_low = 0, carry_high = 0;
    for (std::size_t c = 0; c < ((na + nb) << 1); ++c) {
        Word low = columns[c], high = 0, carry = 0;
        const Word* column = columns + c;
        for (unsigned place = 4; place < 16; place += 4) {
            column += hn;
            carry = 0;
            low = add_carry(low, *column << place, carry);
            high += (*column >> (32 - place)) + carry;
        }
        carry = 0;
        low = add_carry(low, carry_low, carry);
        high += carry_high + carry;
        if ((c & 1) == 0) r[c >> 1] = low & 0xFFFF;
        else r[c >> 1] |= low << 16;
        carry_low = (low >> 16) | (high << 16);
        carry_high = high >> 16;
    }
}

// ---- By halves

// Below this many limbs the halves do not get shorter: the middle product of n limbs takes
// n / 2 + 1 of them.
constexpr std::size_t kFewestHalves = 4;

// r[0..na+nb) = a * b, na >= nb >= kFewestHalves.
void multiply_by_halves(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb, const Tiers& tiers)
{
    const std::size_t half = (na + 1) >> 1;
    if (nb <= half) {
        // Far apart in length: the longer in pieces as long as the shorter, each product
        // added in at its place.
        std::fill(r, r + na + nb, 0);
        Limbs piece(nb << 1);
        for (std::size_t at = 0; at < na; at += nb) {
            const std::size_t n = std::min(nb, na - at);
            multiply(piece.data(), a + at, n, b, nb, tiers);
            add_to(r + at, na + nb - at, piece.data(), n + nb);
        }
        return;
    }
    // a = a1 B^half + a0 and b = b1 B^half + b0: a0 b0 and a1 b1 go to their places, and
    // (a0 + a1)(b0 + b1) - a0 b0 - a1 b1 = a0 b1 + a1 b0 is added in between.
    const std::size_t na1 = na - half;
    const std::size_t nb1 = nb - half;
    multiply(r, a, half, b, half, tiers);
    multiply(r + (half << 1), a + half, na1, b + half, nb1, tiers);
    Limbs sa(a, a + half);
    Limbs sb(b, b + half);
    sa.push_back(add_to(sa.data(), half, a + half, na1));
    sb.push_back(add_to(sb.data(), half, b + half, nb1));
    Limbs middle((half << 1) + 2);
    multiply(middle.data(), sa.data(), half + 1, sb.data(), half + 1, tiers);
    subtract_from(middle.data(), middle.size(), r, half << 1);
    subtract_from(middle.data(), middle.size(), r + (half << 1), na1 + nb1);
    add_to(r + half, na + nb - half, middle.data(), trimmed_size(middle.data(), middle.size()));
}

// ---- By transform
//
// A residue modulo F = 2^N + 1, N = 32 L, is L + 1 words holding a value from 0 to 2^N: the
// top word is 0, or 1 for 2^N itself, which is -1.

// x over L + 1 words += 1.
void increment(Word* x, std::size_t L)
{
    for (std::size_t i = 0; i <= L; ++i) {
        if (++x[i] != 0) return;
    }
}

// r = lo - hi modulo F, lo and hi below 2^N, given word by word (t = 0 .. L - 1).
template <typename Lo, typename Hi>
void fold(Word* r, std::size_t L, Lo lo, Hi hi)
{
    Word borrow = 0;
    for (std::size_t t = 0; t < L; ++t) r[t] = sub_borrow(lo(t), hi(t), borrow);
    r[L] = 0;
    // Negative: the words hold lo - hi + 2^N, and F is one more.
    if (borrow != 0) increment(r, L);
}

// x's top word t, of any value, stands for t 2^N = -t: x becomes the residue of the low
// words minus t.
void normalize(Word* x, std::size_t L)
{
    const Word t = x[L];
    x[L] = 0;
    if (subtract_from(x, L, &t, 1) != 0) increment(x, L);
}

// r = x + y; r may be x or y.
void add_mod(Word* r, const Word* x, const Word* y, std::size_t L)
{
    Word carry = 0;
    for (std::size_t i = 0; i <= L; ++i) r[i] = add_carry(x[i], y[i], carry);
    normalize(r, L);
}

// r = x - y; r may be x or y.
void sub_mod(Word* r, const Word* x, const Word* y, std::size_t L)
{
    Word borrow = 0;
    for (std::size_t i = 0; i <= L; ++i) r[i] = sub_borrow(x[i], y[i], borrow);
    if (borrow == 0) return;
    // Below zero: F added, the carry out of the top word dropped.
    increment(r, L);
    ++r[L];
}

// r = -x = F - x, and 0 for 0; r may be x.
void negate_mod(Word* r, const Word* x, std::size_t L)
{
    Word borrow = 0;
    r[0] = sub_borrow(1, x[0], borrow);
    for (std::size_t i = 1; i < L; ++i) r[i] = sub_borrow(0, x[i], borrow);
    r[L] = sub_borrow(1, x[L], borrow);
    // F - 0 is F itself, the only result with both its end words set.
    if (r[L] != 0 && r[0] != 0) std::fill(r, r + L + 1, 0);
}

// r = x 2^e, 0 <= e < 2N; r is not x. 2^N = -1, so a shift by N or more negates.
void shift_mod(Word* r, const Word* x, std::size_t e, std::size_t L)
{
    const std::size_t N = L << 5;
    const bool negative = e >= N;
    if (negative) e -= N;
    const std::size_t q = e >> 5;
    const unsigned s = static_cast<unsigned>(e & 31);
    // x 2^e = lo + hi 2^N, both below 2^N (hi at most 2^e): the residue is lo - hi.
    fold(
        r, L, [&](std::size_t t) { return t >= q ? shifted_word(x, L + 1, t - q, s) : Word(0); },
        [&](std::size_t t) { return shifted_word(x, L + 1, t + L - q, s); });
    if (negative) negate_mod(r, r, L);
}

// r = x[0..nx) modulo F, L < nx <= 2L.
void reduce_mod(Word* r, const Word* x, std::size_t nx, std::size_t L)
{
    fold(
        r, L, [&](std::size_t t) { return x[t]; }, [&](std::size_t t) { return L + t < nx ? x[L + t] : Word(0); });
}

// Below this many limbs a product is not taken by transform, whatever the tiers: from here
// up, the products of the pieces are shorter than the product, also where they are taken by
// halves and their own pieces go to transforms again.
constexpr std::size_t kFewestTransformed = 64;

// Whether a product of n limbs is taken by transform.
bool transform_pays(std::size_t n, const Tiers& tiers) { return n >= std::max(tiers.transform, kFewestTransformed); }

// The words of each piece when n words are cut into 2^k pieces.
std::size_t piece_words(std::size_t n, unsigned k) { return (n + (std::size_t(1) << k) - 1) >> k; }

// n rounded up to a multiple of 2^k.
std::size_t transform_length(std::size_t n, unsigned k) { return piece_words(n, k) << k; }

// The length L' of the residues that hold the terms of a transform of order k over pieces of
// m words: the terms need 2m words and k + 1 bits (k is below 32), and the root theta =
// 2^(N' / K) needs K to divide N' = 32 L'.
std::size_t residue_length(std::size_t m, unsigned k)
{
    const std::size_t unit = k > 5 ? std::size_t(1) << (k - 5) : 1;
    return ((m << 1) + unit) & ~(unit - 1);
}

// The order k of a transform over n words, at most `most`: K = 2^k pieces. From about eight
// times the square root of n pieces (K^2 <= 64 n: more, and the residues' rounding to
// multiples of K / 32 outgrows the pieces), down while half as many pieces make residues less
// than 1.5 times as long: products by halves grow as the length to the power 1.58, so that
// twice as long costs 2^1.58 = 3 times as much, 2^(1 / 1.58) = 1.55 the break-even.
unsigned transform_order(std::size_t n, unsigned most)
{
    const unsigned width = static_cast<unsigned>(std::bit_width(n));
    unsigned k = std::min({most, width - 1, (width + 5) >> 1});
    while (k > 3) {
        const std::size_t now = residue_length(piece_words(n, k), k);
        const std::size_t fewer = residue_length(piece_words(n, k - 1), k - 1);
        if ((fewer << 1) >= now + (now << 1)) break;
        --k;
    }
    return k;
}

// The order of the products modulo 2^N + 1, N = 32 L, taken by transform: L in whole pieces.
unsigned modular_order(std::size_t L) { return transform_order(L, static_cast<unsigned>(std::countr_zero(L))); }

// Whether products modulo 2^N + 1, N = 32 L, are taken by transform: with at least eight
// pieces, which then make residues of at most half L's length.
bool transforms(std::size_t L, const Tiers& tiers) { return transform_pays(L << 1, tiers) && modular_order(L) >= 3; }

// Calls butterfly(u, v, e) on each pair of the K = 2^k residues at X (each L + 1 words) that
// stand h = 2^level apart, e being the exponent j N / h of pair j's twiddle 2^e: the root of
// unity of order K is 2^(2N / K), so each twiddle is a shift.
template <typename Butterfly>
void each_pair(Word* X, unsigned k, std::size_t L, unsigned level, Butterfly butterfly)
{
    const std::size_t w = L + 1;
    const std::size_t span = w << level;
    const std::size_t step = (L << 5) >> level;
    Word* const end = X + (w << k);
    for (Word* block = X; block != end; block += span << 1) {
        std::size_t e = 0;
        for (Word* u = block; u != block + span; u += w, e += step) butterfly(u, u + span, e);
    }
}

// Forward transform of the K = 2^k residues at X by halves of the sequence (decimation in
// frequency, the results in bit-reversed order). t: scratch of L + 1 words.
void transform_forward(Word* X, unsigned k, std::size_t L, Word* t)
{
    for (unsigned level = k; level-- > 0;) {
        each_pair(X, k, L, level, [t, L](Word* u, Word* v, std::size_t e) {
            sub_mod(t, u, v, L);
            add_mod(u, u, v, L);
            shift_mod(v, t, e, L);
        });
    }
}

// The inverse of transform_forward but for a factor K: bit-reversed order in, natural order
// out (decimation in time), the twiddles' inverses 2^(2N - e).
void transform_inverse(Word* X, unsigned k, std::size_t L, Word* t)
{
    const std::size_t N = L << 5;
    for (unsigned level = 0; level < k; ++level) {
        each_pair(X, k, L, level, [t, L, N](Word* u, Word* v, std::size_t e) {
            shift_mod(t, v, e == 0 ? 0 : (N << 1) - e, L);
            sub_mod(v, u, t, L);
            add_mod(u, u, t, L);
        });
    }
}

// r = a * b modulo 2^N + 1, N = 32 L, for a[0..na) and b[0..nb) below 2^N (na, nb <= L),
// by a transform of order k, 2^k dividing L. The operands are cut into K pieces of
// M = N / K bits; a b modulo 2^N + 1 is their negacyclic convolution (2^(K M) = -1), which
// weights of the powers of theta = 2^(N' / K), a K-th root of -1, turn into a cyclic
// one. Its terms are taken modulo 2^N' + 1 with N' >= 2M + k + 1, so that each, of either
// sign (below K 2^(2M) in size), is known from its residue.
void convolve(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb, std::size_t L, unsigned k,
              const Tiers& tiers)
{
    const std::size_t m = L >> k;
    std::size_t L2 = residue_length(m, k);
    // Rounded up once more where the pieces' products are transforms themselves, so that they
    // divide into whole pieces (the rounding keeps every power of two L2 was a multiple of).
    if (transform_pays(L2 << 1, tiers)) L2 = transform_length(L2, transform_order(L2, 63));
    const std::size_t w = L2 + 1;
    const std::size_t N2 = L2 << 5;
    const std::size_t theta = N2 >> k;

    Limbs A(w << k), B(w << k), t(w);
    // Piece i, words i m .. (i + 1) m of x, weighted by theta^i.
    const auto split = [&](Word* X, const Word* x, std::size_t nx) {
        std::size_t at = 0, e = 0;
        for (Word* piece = X; piece != X + (w << k); piece += w, at += m, e += theta) {
            std::fill(t.begin(), t.end(), 0);
            if (at < nx) std::copy(x + at, x + std::min(at + m, nx), t.begin());
            shift_mod(piece, t.data(), e, L2);
        }
    };
    split(A.data(), a, na);
    split(B.data(), b, nb);
    transform_forward(A.data(), k, L2, t.data());
    transform_forward(B.data(), k, L2, t.data());
    for (std::size_t at = 0; at != A.size(); at += w)
        multiply_modulo(A.data() + at, A.data() + at, B.data() + at, L2, tiers);
    transform_inverse(A.data(), k, L2, t.data());

    // Term i is A_i / (K theta^i), a shift by 2N' - k - i theta; below zero when its residue
    // is 2^(N' - 1) or more. The positive and the negative terms are summed apart, each at
    // its piece's place, and both sums reduced modulo 2^N + 1.
    const std::size_t sum_size = L + w;
    Limbs positive(sum_size), negative(sum_size);
    std::size_t at = 0, e = 0;
    for (const Word* term = A.data(); term != A.data() + A.size(); term += w, at += m, e += theta) {
        shift_mod(t.data(), term, (N2 << 1) - k - e, L2);
        Word* sum = positive.data();
        if (t[L2] != 0 || (t[L2 - 1] >> 31) != 0) {
            negate_mod(t.data(), t.data(), L2);
            sum = negative.data();
        }
        add_to(sum + at, sum_size - at, t.data(), L2);
    }
    Limbs low(L + 1);
    reduce_mod(low.data(), positive.data(), sum_size, L);
    reduce_mod(r, negative.data(), sum_size, L);
    sub_mod(r, low.data(), r, L);
}

// r[0..na+nb) = a * b, as a product modulo 2^N + 1 with N past its length.
void multiply_by_transform(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb, const Tiers& tiers)
{
    const std::size_t n = na + nb;
    const unsigned k = transform_order(n, 63);
    const std::size_t L = transform_length(n, k);
    Limbs c(L + 1);
    convolve(c.data(), a, na, b, nb, L, k, tiers);
    std::copy(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n), r);
}

}  // namespace

void multiply_modulo(Word* r, const Word* a, const Word* b, std::size_t L, const Tiers& tiers)
{
    if (a[L] != 0) return negate_mod(r, b, L);  // a = 2^N = -1
    if (b[L] != 0) return negate_mod(r, a, L);
    if (transforms(L, tiers)) return convolve(r, a, L, b, L, L, modular_order(L), tiers);
    Limbs p(L << 1);
    multiply(p.data(), a, L, b, L, tiers);
    reduce_mod(r, p.data(), L << 1, L);
}

void multiply(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb, const Tiers& tiers)
{
    if (na < nb) {
        std::swap(a, b);
        std::swap(na, nb);
    }
    if (nb < std::min(std::max(tiers.halves, kFewestHalves), kMostWindows)) multiply_by_windows(r, a, na, b, nb);
    else if (transform_pays(na + nb, tiers)) multiply_by_transform(r, a, na, b, nb, tiers);
    else multiply_by_halves(r, a, na, b, nb, tiers);
}

}  // namespace lib::product
