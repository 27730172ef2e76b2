/*
 * Reads, writes and negates the number in a typed record, with the type code choosing the union
 * member. The text procedures go through int_of, which reduces a held and a pointed-to int to one
 * address. The conversions switch on the number types instead and clamp doubles that do not fit.
 * An unsupported type is logged with a stack dump, and the value then returned can also be a
 * genuine number.
 */
#include "libpal/value/value2.h"

#include <cmath>
#include <cstring>

#include "libpal/env/pl_check.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"

namespace {

void unsupported(uint32_t type)
{
    LOG2(LOG2_ERR, "pal", "unsupport type=%d\n", (int)type);
    pl_dump_stack();
}

// The double's sign bit flipped, NaN included.
double flip_sign(double d)
{
    // Works on the bits, so 0.0 becomes -0.0, which the subtraction 0 - d would not give.
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    bits ^= 1ull << 63;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// Truncation toward zero; NaN gives 0 and values beyond the type saturate.
uint64_t double_to_u64(double d)
{
    if (std::isnan(d))
        return 0;
    double t = std::trunc(d);
    // The bound is 2^64 because UINT64_MAX has no exact double, and casting a value beyond the
    // type is undefined.
    if (t >= 0)
        return t >= 18446744073709551616.0 ? UINT64_MAX : (uint64_t)t;
    // Negative values pass through int64_t, as a direct cast to unsigned is undefined: -1.5
    // truncates to -1 and gives all ones.
    return t < -9223372036854775808.0 ? (uint64_t)INT64_MIN : (uint64_t)(int64_t)t;
}

int64_t double_to_i64(double d)
{
    if (std::isnan(d))
        return 0;
    double t = std::trunc(d);
    if (t >= 9223372036854775808.0)
        return INT64_MAX;
    if (t < -9223372036854775808.0)
        return INT64_MIN;
    return (int64_t)t;
}

// The int of type 22 or 23, or none (logged) for any other type.
template <typename V, typename I>
I *int_of(V *val)
{
    if (val->type == VT_INT)
        return &val->v.i;
    if (val->type == VT_PINT) {
        PL_CHECK("pal", val->v.pi != nullptr, "val->v.pi!=NULL", nullptr);
        return val->v.pi;
    }
    unsupported(val->type);
    return nullptr;
}

}  // namespace

int value2_set_str(value2 *val, const char *text)
{
    int *p = int_of<value2, int>(val);
    if (!p)
        return -1;
    *p = str_atoi(text);
    return 0;
}

int value2_get_str(const value2 *val, char *buf, size_t size)
{
    const int *p = int_of<const value2, const int>(val);
    if (!p)
        return -1;
    str_sprintf_s(buf, size, "%d", *p);
    return 0;
}

uint64_t value2_get_u64(const value2 *val)
{
    switch (val->type) {
    case VT_I32:
        // Widened with its sign, so -1 gives all ones, the same as the result for an unsupported
        // type.
        return (uint64_t)(int64_t)val->v.i32;
    case VT_U32:
        return val->v.u32;
    case VT_I64:
    case VT_U64:
        return val->v.u64;
    case VT_DOUBLE:
        return double_to_u64(val->v.d);
    default:
        unsupported(val->type);
        return UINT64_MAX;
    }
}

int64_t value2_get_i64(const value2 *val)
{
    switch (val->type) {
    case VT_I32:
        return val->v.i32;
    case VT_U32:
        return val->v.u32;
    case VT_I64:
    case VT_U64:
        return val->v.i64;
    case VT_DOUBLE:
        return double_to_i64(val->v.d);
    default:
        unsupported(val->type);
        return -1;
    }
}

double value2_get_double(const value2 *val)
{
    switch (val->type) {
    case VT_I32:
        return val->v.i32;
    case VT_U32:
        return val->v.u32;
    case VT_I64:
        return (double)val->v.i64;
    case VT_U64:
        return (double)val->v.u64;
    case VT_DOUBLE:
        return val->v.d;
    default:
        unsupported(val->type);
        return -1.0;
    }
}

int value2_minus(value2 *val)
{
    switch (val->type) {
    case VT_I32: {
        int32_t old = val->v.i32;
        // Unsigned arithmetic wraps where signed negation would overflow: -5 becomes 5, and
        // INT32_MIN stays INT32_MIN; both return -2.
        val->v.u32 = 0u - val->v.u32;
        return old < 0 ? -2 : 0;
    }
    case VT_I64: {
        int64_t old = val->v.i64;
        val->v.u64 = 0u - val->v.u64;
        return old < 0 ? -2 : 0;
    }
    case VT_U32:
        val->v.u32 = 0u - val->v.u32;
        return 0;
    case VT_U64:
        val->v.u64 = 0u - val->v.u64;
        return 0;
    case VT_DOUBLE: {
        double old = val->v.d;
        val->v.d = flip_sign(old);
        // -0.0 and NaN do not compare below zero, so they are flipped with result 0.
        return old < 0 ? -2 : 0;
    }
    default:
        unsupported(val->type);
        return -1;
    }
}
