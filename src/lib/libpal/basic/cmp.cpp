/*
 * Supplies three-way comparators for sorting and ordered containers, and picks one by value type
 * or array mode. They differ in where the value lies: in the pointer argument itself, in the
 * element it points to, or, for records, one pointer further on. Small templates do the reading
 * and comparing, and the public functions bind them to a type and a direction. The lookups go
 * through constant tables, so there is no changing state.
 */
#include "libpal/basic/cmp.h"

#include <cstring>

#include "libpal/env/log2_entry.h"
#include "libpal/env/pl_check.h"

namespace {

// Two comparisons instead of a subtraction, which could overflow for values far apart, such as
// INT_MIN and 1.
template <class T>
int sign3(T a, T b)
{
    return (a > b) - (a < b);
}

// The value passed as the pointer argument itself.
template <class T>
T by_value(const void *p)
{
    return static_cast<T>(reinterpret_cast<uintptr_t>(p));
}

// Copying the bytes makes the read work for an element at any alignment.
template <class T>
T at(const void *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The cast to T decides the order: the argument 0xff is -1 as int8_t and sorts before 0, but as
// uint64_t it is 255.
template <class T>
int cmp_value(const void *a, const void *b)
{
    return sign3(by_value<T>(a), by_value<T>(b));
}

template <class T>
int cmp_at(const void *a, const void *b)
{
    return sign3(at<T>(a), at<T>(b));
}

// The element is a pointer to a record, and the record must begin with its text pointer.
const char *rec_str(const void *elem)
{
    return *at<const char *const *>(elem);
}

struct cmp_row {
    int32_t val_type;
    pl_cmp_proc asc;
    pl_cmp_proc desc;
};

// The 64-bit signed and the double comparators have no row here, so a caller has to name them
// directly.
constexpr cmp_row k_cmp_rows[] = {
    {28, cmp_str, cmp_str_desc},         {29, cmp_pstr, cmp_pstr_desc},
    {16, cmp_char, cmp_char_desc},       {17, cmp_pchar, cmp_pchar_desc},
    {22, cmp_int, cmp_int_desc},         {23, cmp_pint, cmp_pint_desc},
    {14, cmp_uint64, cmp_uint64_desc},   {15, cmp_puint64, cmp_puint64_desc},
    {24, cmp_ptr, cmp_ptr_desc},         {25, cmp_pptr, cmp_pptr_desc},
    {7, cmp_puint16, cmp_puint16_desc},  {11, cmp_puint32, cmp_puint32_desc},
};

struct array_row {
    uint32_t mode;
    pl_cmp_proc asc;
    pl_cmp_proc desc;
};

// Modes are tested as bits, so if several are set the earliest row wins.
constexpr array_row k_array_rows[] = {
    {CMP_ARRAY_STR, cmp_pstr, cmp_pstr_desc},
    {CMP_ARRAY_PTR, cmp_pptr, cmp_pptr_desc},
    {CMP_ARRAY_REC_STR, cmp_prec_str, cmp_prec_str_desc},
};

}  // namespace

int cmp_str(const void *a, const void *b) { return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)); }
// The result is reduced to -1, 0 or 1 before the minus, as strcmp may return any int and the
// lowest one has no positive counterpart.
int cmp_str_desc(const void *a, const void *b) { return -sign3(cmp_str(a, b), 0); }
int cmp_pstr(const void *a, const void *b) { return strcmp(at<const char *>(a), at<const char *>(b)); }
int cmp_pstr_desc(const void *a, const void *b) { return -sign3(cmp_pstr(a, b), 0); }

int cmp_char(const void *a, const void *b) { return cmp_value<int8_t>(a, b); }
// Descending order comes from swapping the arguments: for 3 and 5 the test is 5 against 3, which
// gives 1 and puts 3 after 5.
int cmp_char_desc(const void *a, const void *b) { return cmp_value<int8_t>(b, a); }
int cmp_pchar(const void *a, const void *b) { return cmp_at<int8_t>(a, b); }
int cmp_pchar_desc(const void *a, const void *b) { return cmp_at<int8_t>(b, a); }

int cmp_int(const void *a, const void *b) { return cmp_value<int32_t>(a, b); }
int cmp_int_desc(const void *a, const void *b) { return cmp_value<int32_t>(b, a); }
int cmp_pint(const void *a, const void *b) { return cmp_at<int32_t>(a, b); }
int cmp_pint_desc(const void *a, const void *b) { return cmp_at<int32_t>(b, a); }

int cmp_uint64(const void *a, const void *b) { return cmp_value<uint64_t>(a, b); }
int cmp_uint64_desc(const void *a, const void *b) { return cmp_value<uint64_t>(b, a); }
int cmp_puint64(const void *a, const void *b) { return cmp_at<uint64_t>(a, b); }
int cmp_puint64_desc(const void *a, const void *b) { return cmp_at<uint64_t>(b, a); }

int cmp_ptr(const void *a, const void *b) { return cmp_value<uintptr_t>(a, b); }
int cmp_ptr_desc(const void *a, const void *b) { return cmp_value<uintptr_t>(b, a); }
int cmp_pptr(const void *a, const void *b) { return cmp_at<uintptr_t>(a, b); }
int cmp_pptr_desc(const void *a, const void *b) { return cmp_at<uintptr_t>(b, a); }

int cmp_puint16(const void *a, const void *b) { return cmp_at<uint16_t>(a, b); }
int cmp_puint16_desc(const void *a, const void *b) { return cmp_at<uint16_t>(b, a); }
int cmp_puint32(const void *a, const void *b) { return cmp_at<uint32_t>(a, b); }
int cmp_puint32_desc(const void *a, const void *b) { return cmp_at<uint32_t>(b, a); }

int cmp_int64(const void *a, const void *b) { return cmp_value<int64_t>(a, b); }
int cmp_int64_desc(const void *a, const void *b) { return cmp_value<int64_t>(b, a); }
int cmp_pint64(const void *a, const void *b) { return cmp_at<int64_t>(a, b); }
int cmp_pint64_desc(const void *a, const void *b) { return cmp_at<int64_t>(b, a); }

// The double's bits travel in the pointer argument.
static_assert(sizeof(void *) >= sizeof(double));

int cmp_double(const void *a, const void *b)
{
    // The address of the parameter is what gets read, so the pointer's own bits become the double.
    // Comparing as doubles makes 0.0 and -0.0 equal although their bits differ.
    double x = at<double>(&a), y = at<double>(&b);
    if (x == y)
        return 0;
    return x > y ? 1 : -1;
}

int cmp_prec_str(const void *a, const void *b) { return strcmp(rec_str(a), rec_str(b)); }
int cmp_prec_str_desc(const void *a, const void *b) { return -sign3(cmp_prec_str(a, b), 0); }

pl_cmp_proc cmp_val_get_proc(int val_type, int desc)
{
    for (const cmp_row &r : k_cmp_rows)
        if (r.val_type == val_type)
            return desc ? r.desc : r.asc;
    // An unknown type is logged with the call stack and gives null, which the caller must check
    // before using the result.
    LOG2(LOG2_ERR, "pal", "val_type=%d not support\n", val_type);
    pl_dump_stack();
    return nullptr;
}

pl_cmp_proc cmp_array_get_proc(uint32_t mode, pl_cmp_proc cmp, int desc)
{
    // A comparator passed in is returned unchanged and desc is ignored, so it has to bring its own
    // direction.
    if (cmp)
        return cmp;
    for (const array_row &r : k_array_rows)
        if (mode & r.mode)
            return desc ? r.desc : r.asc;
    LOG2(LOG2_ERR, "pal", "mode=0x%x not support\n", mode);
    pl_dump_stack();
    return nullptr;
}
