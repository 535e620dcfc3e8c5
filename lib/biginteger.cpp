// Signed big integers over the unsigned magnitudes: sign handling, floored division and
// remainder, compare, and decimal (any base up to 36) text.
#include "lib/biginteger.h"

#include <stdexcept>

namespace lib {

namespace {

// Zero is sign 0 with an empty magnitude; only the size is cleared here, the limbs are not freed.
void make_zero(biginteger& x)
{
    x.sign = 0;
    x.magnitude.size = 0;
}

// Floored division of a copy of a by d: q gets the quotient and the copy, returned, the
// remainder. A zero divisor is refused with the operator's message before anything changes.
biginteger divide_copy(const biginteger& a, const biginteger& d, biginteger& q, const char* operation)
{
    if (d.sign == 0) throw std::out_of_range(operation);
    // The division needs one limb more than the dividend: make room for it in the copy.
    biginteger r;
    r.magnitude.reserve_discard(a.magnitude.size + 1);
    r = a;
    r.divide(d, q);
    return r;
}

// The digits of a text without its sign, as a magnitude.
uint read_digits(const std::wstring& text, std::size_t from, unsigned base)
{
    return ubase::to_uint(ubase::from_text(text.substr(from), base));
}

}  // namespace

// A self-assignment is skipped, so x is never copied onto itself.
biginteger& biginteger::operator=(const biginteger& x)
{
    if (this != &x) {
        sign = x.sign;
        magnitude.assign(x.magnitude);
    }
    return *this;
}

// The sign moves with the magnitude, and x's sign is reset to 0.
biginteger& biginteger::operator=(biginteger&& x) noexcept
{
    if (this != &x) {
        sign = x.sign;
        magnitude = static_cast<uint&&>(x.magnitude);
        x.sign = 0;
    }
    return *this;
}

// The sign follows the magnitude, so a zero magnitude always gives sign 0 and every other value 1.
biginteger biginteger::from_uint(const uint& m)
{
    biginteger r;
    r.magnitude.copy_from(m);
    r.sign = m.is_zero() ? 0 : 1;
    return r;
}

biginteger biginteger::from_uint_sign(const uint& m, std::int32_t s)
{
    biginteger r;
    r.magnitude.copy_from(m);
    r.set_sign(s);
    return r;
}

void biginteger::copy_from(const biginteger& x)
{
    sign = x.sign;
    magnitude.copy_from(x.magnitude);
}

void biginteger::free_magnitude()
{
    magnitude.free_limbs();
    sign = 0;
}

// A sign of 1 or -1 on a zero magnitude becomes 0, and 0 is taken only for a zero magnitude;
// anything else throws, so set_sign(0) on 5 or set_sign(2) on any value leaves the sign unchanged.
void biginteger::set_sign(std::int32_t s)
{
    if (s == 1 || s == -1) sign = magnitude.is_zero() ? 0 : s;
    else if (s == 0 && magnitude.is_zero()) sign = 0;
    else throw std::invalid_argument("lib.biginteger.set_sign");
}

// Different signs order as -1 < 0 < 1 with no look at the magnitudes; for two negatives the
// magnitude order is turned round, so -5 against -3 gives -(1) = -1.
int biginteger::compare(const biginteger& a, const biginteger& b)
{
    if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
    switch (a.sign) {
    case 0: return 0;
    case 1: return uint::compare(a.magnitude, b.magnitude);
    case -1: return -uint::compare(a.magnitude, b.magnitude);
    default: throw std::invalid_argument("@lib::biginteger::compare");
    }
}

// Writing straight into result would overwrite an operand while it is still read, so an aliased
// call adds into a temporary and copies that.
void biginteger::add(biginteger& result, const biginteger& a, const biginteger& b)
{
    if (&result == &a || &result == &b) {
        biginteger sum;
        add(sum, a, b);
        result = sum;
        return;
    }
    if (a.sign == 0) {
        result = b;
        return;
    }
    if (b.sign == 0) {
        result = a;
        return;
    }
    if (a.sign == b.sign) {
        uint::add(result.magnitude, a.magnitude, b.magnitude);
        result.sign = a.sign;
        return;
    }
    // Unlike signs: the smaller magnitude is taken from the larger and the larger one's sign kept,
    // so 3 + (-5) gives 5 - 3 = 2 with sign -1, that is -2; equal magnitudes give zero.
    const int c = uint::compare(a.magnitude, b.magnitude);
    if (c == 0) {
        make_zero(result);
    } else if (c > 0) {
        uint::subtract(result.magnitude, a.magnitude, b.magnitude);
        result.sign = a.sign;
    } else {
        uint::subtract(result.magnitude, b.magnitude, a.magnitude);
        result.sign = b.sign;
    }
}

void biginteger::multiply(biginteger& result, const biginteger& a, const biginteger& b)
{
    // Aliasing is handled as in add, through a temporary product.
    if (&result == &a || &result == &b) {
        biginteger product;
        multiply(product, a, b);
        result = product;
        return;
    }
    if (a.sign == 0 || b.sign == 0) {
        make_zero(result);
        return;
    }
    uint::multiply(result.magnitude, a.magnitude, b.magnitude);
    // The product is positive where the signs agree, negative otherwise.
    result.sign = a.sign == b.sign ? 1 : -1;
}

void biginteger::divide(const biginteger& d, biginteger& q)
{
    // This object receives the remainder and q the quotient, so they cannot be the same object.
    if (&q == this)
        throw std::invalid_argument("try to store quotient and remainder into this@lib::biginteger::divide");
    // The divisor is copied when it is this or q, since both are overwritten before it is last
    // read.
    if (&d == this || &d == &q) {
        biginteger divisor(d);
        divide(divisor, q);
        return;
    }
    // A zero divisor or dividend sets q to zero and leaves this object as it was.
    if (d.sign == 0 || sign == 0) {
        make_zero(q);
        return;
    }
    if (sign == d.sign) {
        magnitude.divide(d.magnitude, q.magnitude);
        q.sign = 1;
    } else {
        // Floor for unlike signs: with |a| = q' * |d| + r' for |a| - 1, the floored quotient
        // is -(q' + 1) and the remainder, in the divisor's sign, |d| - 1 - r'.
        magnitude.decr();
        magnitude.divide(d.magnitude, q.magnitude);
        q.magnitude.incr();
        q.sign = -1;
        uint r;
        uint::subtract(r, d.magnitude, magnitude);
        r.decr();
        magnitude = static_cast<uint&&>(r);
    }
    // The remainder takes the divisor's sign: -7 by 2 gives 6 / 2 = 3, q = -4, remainder 2 - 0 - 1
    // = 1; 7 by -2 gives q = -4 and remainder -1.
    sign = magnitude.is_zero() ? 0 : d.sign;
    if (q.magnitude.is_zero()) q.sign = 0;
}

std::wstring biginteger::to_str(unsigned base) const
{
    std::wstring text = ubase::to_text(ubase::from_uint(magnitude, base));
    // Only a negative value gets a "-"; the digits come from the magnitude alone.
    if (sign == -1) text.insert(text.begin(), L'-');
    return text;
}

// The value is built aside, so a text that fails to read leaves this object unchanged; "-0" and
// "+0" give sign 0 through set_sign.
void biginteger::set_str(const std::wstring& text, unsigned base)
{
    if (text.empty()) throw std::invalid_argument("@lib::biginteger::set_str");
    biginteger value;
    if (text[0] == L'-') value = from_uint_sign(read_digits(text, 1, base), -1);
    else if (text[0] == L'+') value = from_uint_sign(read_digits(text, 1, base), 1);
    else value = from_uint(read_digits(text, 0, base));
    *this = static_cast<biginteger&&>(value);
}

biginteger& biginteger::operator/=(const biginteger& d)
{
    // Checked here because divide turns a zero divisor into a zero quotient without throwing.
    if (d.sign == 0) throw std::out_of_range("@lib::biginteger::operator /=");
    biginteger q;
    divide(d, q);
    *this = static_cast<biginteger&&>(q);
    return *this;
}

biginteger& biginteger::operator+=(const biginteger& b)
{
    // Passing this object as both result and operand takes add's temporary path.
    add(*this, *this, b);
    return *this;
}

biginteger operator*(const biginteger& a, const biginteger& b)
{
    biginteger r;
    biginteger::multiply(r, a, b);
    return r;
}

// The remainder is floored, in the divisor's sign: -1 % 60 is 59.
biginteger operator%(const biginteger& a, const biginteger& d)
{
    biginteger q;
    return divide_copy(a, d, q, "@lib::biginteger::operator %");
}

// The quotient is floored: -1 / 1000 is -1, not 0.
biginteger operator/(const biginteger& a, const biginteger& d)
{
    biginteger q;
    divide_copy(a, d, q, "@lib::biginteger::operator /");
    return q;
}

biginteger operator+(const biginteger& a, const biginteger& b)
{
    biginteger r;
    biginteger::add(r, a, b);
    return r;
}

}  // namespace lib
