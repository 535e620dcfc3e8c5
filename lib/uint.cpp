// Unsigned magnitudes in 32-bit limbs: storage, add, subtract, bit-serial multiply and divide,
// compare and conversion to machine words.
#include "lib/uint.h"

#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "lib/words.h"

namespace lib {

namespace {

const char kSubtractNegative[] = "uint subtract results negative";

using words::add_carry;
using words::shifted_word;
using words::sub_borrow;

// Drops zero limbs from the top so that size counts only significant limbs; compare relies on
// this, and zero ends with size 0.
void trim(uint& x)
{
    while (x.size > 0 && x.limbs[x.size - 1] == 0) --x.size;
}

}  // namespace

// Takes over x's array instead of copying it, and leaves x as an empty value with no array.
uint& uint::operator=(uint&& x) noexcept
{
    if (this != &x) {
        free_limbs();
        capacity = x.capacity;
        size = x.size;
        limbs = x.limbs;
        x.clear();
    }
    return *this;
}

uint uint::from_word(std::uint32_t w)
{
    uint r;
    // Zero gets no array at all, because a size of 0 already stands for zero.
    if (w != 0) {
        r.limbs = new std::uint32_t[1];
        r.capacity = 1;
        r.size = 1;
        r.limbs[0] = w;
    }
    return r;
}

uint uint::from_short(std::uint16_t s) { return from_word(s); }

void uint::copy_from(const uint& x)
{
    if (this == &x) return;
    // The new array is filled before the old one is deleted, so a failed allocation leaves this
    // value unchanged; capacity shrinks to exactly x.size.
    std::uint32_t* fresh = x.size ? new std::uint32_t[x.size] : nullptr;
    if (x.size) std::memcpy(fresh, x.limbs, x.size * sizeof(std::uint32_t));
    delete[] limbs;
    limbs = fresh;
    capacity = x.size;
    size = x.size;
}

void uint::free_limbs()
{
    delete[] limbs;
    clear();
}

// Only resets the fields and does not delete the array, so calling it on a value that owns limbs
// loses them; free_limbs deletes first.
void uint::clear()
{
    capacity = 0;
    size = 0;
    limbs = nullptr;
}

void uint::assign(const uint& x)
{
    if (this == &x) return;
    // Unlike copy_from, an existing array that is big enough is reused, so capacity may stay above
    // size.
    if (x.size > capacity) {
        std::uint32_t* fresh = new std::uint32_t[x.size];
        delete[] limbs;
        limbs = fresh;
        capacity = x.size;
    }
    size = x.size;
    if (size) std::memcpy(limbs, x.limbs, size * sizeof(std::uint32_t));
}

// When it grows, the old limbs are not copied; callers overwrite every limb they use afterwards.
void uint::reserve_discard(std::uint32_t n)
{
    if (n <= capacity) return;
    std::uint32_t* fresh = new std::uint32_t[n];
    delete[] limbs;
    limbs = fresh;
    capacity = n;
}

void uint::reserve_keep(std::uint32_t n)
{
    if (n <= capacity) return;
    std::uint32_t* fresh = new std::uint32_t[n];
    if (size) std::memcpy(fresh, limbs, size * sizeof(std::uint32_t));
    delete[] limbs;
    limbs = fresh;
    capacity = n;
}

int uint::compare(const uint& a, const uint& b)
{
    // Both operands must be trimmed, so that a longer value is always the larger one and equal
    // values have equal sizes.
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    for (std::uint32_t i = a.size; i-- > 0;) {
        if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
    }
    return 0;
}

void uint::add(uint& result, const uint& a, const uint& b)
{
    // An aliased result is built in a temporary, because reserve_discard could replace the array
    // still being read.
    if (&result == &a || &result == &b) {
        uint sum;
        add(sum, a, b);
        result.assign(sum);
        return;
    }
    if (a.size == 0) {
        result.assign(b);
        return;
    }
    if (b.size == 0) {
        result.assign(a);
        return;
    }
    // add_limbs walks the longer operand L after the shorter S ends.
    if (a.size >= b.size) add_limbs(result, a, b);
    else add_limbs(result, b, a);
}

void uint::add_limbs(uint& result, const uint& L, const uint& S)
{
    // Also reachable directly: keep it safe when the result is an operand (the array may be
    // replaced below) or the operands come in the wrong order.
    if (&result == &L || &result == &S) {
        uint sum;
        add_limbs(sum, L, S);
        result.assign(sum);
        return;
    }
    if (L.size < S.size) {
        add_limbs(result, S, L);
        return;
    }
    // One extra limb holds a final carry, for example 0xFFFFFFFF + 1 gives limbs [0, 1] with size
    // 2.
    std::uint32_t n = L.size + 1;
    result.reserve_discard(n);
    result.size = n;
    std::uint32_t carry = 0;
    std::uint32_t i = 0;
    for (; i < S.size; ++i) result.limbs[i] = add_carry(L.limbs[i], S.limbs[i], carry);
    // After S ends, the carry ripples as +1 until a limb does not wrap to 0.
    for (; i < L.size && carry; ++i) {
        result.limbs[i] = L.limbs[i] + 1;
        carry = result.limbs[i] == 0;
    }
    for (; i < L.size; ++i) result.limbs[i] = L.limbs[i];
    if (carry) result.limbs[L.size] = 1;
    else result.size = L.size;
}

void uint::subtract(uint& result, const uint& a, const uint& b)
{
    if (&result == &a || &result == &b) {
        uint difference;
        subtract(difference, a, b);
        result.assign(difference);
        return;
    }
    if (b.size == 0) {
        result.assign(a);
        return;
    }
    // For trimmed values, fewer limbs in a means a < b.
    if (a.size < b.size) throw std::invalid_argument(kSubtractNegative);
    result.reserve_discard(a.size);
    result.size = a.size;
    std::uint32_t borrow = 0;
    std::uint32_t i = 0;
    for (; i < b.size; ++i) result.limbs[i] = sub_borrow(a.limbs[i], b.limbs[i], borrow);
    for (; i < a.size && borrow; ++i) {
        result.limbs[i] = a.limbs[i] - 1;
        borrow = a.limbs[i] == 0;
    }
    for (; i < a.size; ++i) result.limbs[i] = a.limbs[i];
    // A borrow out of the top limb means b > a; size is set to 0 so the result reads as zero
    // rather than a wrapped difference.
    if (borrow) {
        result.size = 0;
        throw std::invalid_argument(kSubtractNegative);
    }
    // Equal operands, for example 5 - 5, leave only zero limbs, which trim to size 0.
    trim(result);
}

void uint::multiply(uint& result, const uint& a, const uint& b)
{
    if (&result == &a || &result == &b) {
        uint product;
        multiply(product, a, b);
        result.assign(product);
        return;
    }
    if (a.size == 0 || b.size == 0) {
        result.size = 0;
        return;
    }
    // A product of a.size and b.size limbs always fits in a.size + b.size limbs.
    const std::uint32_t n = a.size + b.size;
    result.reserve_discard(n);
    result.size = n;
    std::uint32_t* r = result.limbs;
    std::memset(r, 0, n * sizeof(std::uint32_t));
    // Bit-serial multiply: for each set bit k of limb i, b shifted left by 32*i + k is added into
    // r; j runs to b.size inclusive to pick up the bits shifted out of b's top.
    for (std::uint32_t i = 0; i < a.size; ++i) {
        const std::uint32_t w = a.limbs[i];
        for (unsigned k = 0; k < 32; ++k) {
            if (!((w >> k) & 1)) continue;
            std::uint32_t carry = 0;
            for (std::uint32_t j = 0; j <= b.size; ++j)
                r[i + j] = add_carry(r[i + j], shifted_word(b.limbs, b.size, j, k), carry);
            // The partial sums never exceed the product, which fits in n limbs.
            for (std::uint32_t t = i + b.size + 1; carry && t < n; ++t) carry = ++r[t] == 0;
        }
    }
    // At most the top limb can be zero, for example 1 * 1 gives [1, 0], which becomes size 1.
    if (r[n - 1] == 0) --result.size;
}

// Restoring division bit by bit: the remainder replaces *this in place and the quotient goes to q.
void uint::divide(const uint& d, uint& q)
{
    if (&q == this) throw std::invalid_argument("uint try to store quotient and remainder into this");
    // The divisor is copied when it shares storage with an output, because both outputs are
    // rewritten below.
    if (&d == this || &d == &q) {
        uint divisor(d);
        divide(divisor, q);
        return;
    }
    // A dividend with fewer limbs than the divisor is smaller: the quotient is 0 and the remainder
    // is the whole dividend.
    if (d.size == 0 || size < d.size) {
        q.size = 0;
        return;
    }
    const std::uint32_t n = size;
    const std::uint32_t m = d.size;

    // Every allocation comes first, so that running out of memory leaves both values sound.
    reserve_keep(n + 1);
    // Trial differences go here first, so a failed trial leaves the remainder untouched; up to 16
    // limbs stay on the stack.
    std::uint32_t small[16];
    std::unique_ptr<std::uint32_t[]> large;
    std::uint32_t* scratch = small;
    if (n + 1 > 16) {
        large.reset(new std::uint32_t[n + 1]);
        scratch = large.get();
    }
    q.reserve_discard(n - m + 1);

    std::uint32_t* a = limbs;
    // An extra zero limb receives the top word (j = m) of the divisor shifted at t = n - m.
    a[n] = 0;
    size = n + 1;
    q.size = n - m + 1;
    std::memset(q.limbs, 0, q.size * sizeof(std::uint32_t));

    // Highest nonzero limb of the running remainder: a borrow carried past it can only run
    // on through zero limbs, so the trial subtraction has failed.
    std::uint32_t top = n - 1;
    // A shifted divisor with more bits than the remainder cannot fit: those trials are
    // decided without subtracting.
    const std::uint64_t divisor_bits = 32ull * (m - 1) + std::bit_width(d.limbs[m - 1]);
    std::uint64_t remainder_bits = 32ull * top + std::bit_width(a[top]);

    // Shifts are tried from largest to smallest, t whole limbs plus k bits, each deciding one
    // quotient bit.
    for (std::uint32_t t = n - m + 1; t-- > 0;) {
        for (unsigned k = 32; k-- > 0;) {
            // For example, with d = 5 (3 bits) and a remainder of 4 bits, any shift above 1 bit
            // gives more than 4 bits and is skipped.
            if (divisor_bits + 32ull * t + k > remainder_bits) continue;
            std::uint32_t borrow = 0;
            for (std::uint32_t j = 0; j <= m; ++j)
                scratch[t + j] = sub_borrow(a[t + j], shifted_word(d.limbs, m, j, k), borrow);
            std::uint32_t last = t + m;
            for (std::uint32_t j = t + m + 1; borrow && j <= top; ++j) {
                scratch[j] = a[j] - 1;
                borrow = a[j] == 0;
                last = j;
            }
            if (borrow) continue;
            q.limbs[t] |= std::uint32_t(1) << k;
            // Only limbs t..last were changed by the trial, so only they are committed.
            std::memcpy(a + t, scratch + t, (last - t + 1) * sizeof(std::uint32_t));
            // The top only moves when the subtraction reached it; the bit count is then recomputed
            // from the new top.
            if (last >= top) {
                top = last;
                while (top > 0 && a[top] == 0) --top;
                remainder_bits = 32ull * top + std::bit_width(a[top]);
            }
        }
    }
    // The quotient's top limb may be zero, for example when n equals m and the dividend is smaller
    // than the divisor.
    if (q.size > 0 && q.limbs[q.size - 1] == 0) --q.size;
    trim(*this);
}

uint& uint::incr()
{
    for (std::uint32_t i = 0; i < size; ++i) {
        // Stops at the first limb that does not wrap to 0.
        if (++limbs[i] != 0) return *this;
    }
    // Every limb wrapped to 0 (or there was none): one more limb holds the carry.
    reserve_keep(size + 1);
    limbs[size] = 1;
    ++size;
    return *this;
}

uint& uint::decr()
{
    if (size == 0) throw std::out_of_range("uint decr. negative");
    std::uint32_t i = 0;
    while (limbs[i]-- == 0) ++i;
    if (limbs[size - 1] == 0) --size;
    return *this;
}

std::uint16_t uint::to_primitive() const
{
    if (size == 0) return 0;
    // Only values below 65536 convert; anything larger throws.
    if (size == 1 && limbs[0] < 65536) return static_cast<std::uint16_t>(limbs[0]);
    throw std::out_of_range("@lib::uint::to_primitive");
}

}  // namespace lib
