/*
 * Translates between library error codes and errno values by linear search in two constant tables,
 * one for each direction. Both tables hold {library code, errno} rows and differ in the column
 * that serves as the key: verr_2_posix matches the first field, os_verr_get the second. Zero means
 * success on both sides and is answered before a search. A value without a row becomes the general
 * failure, EPERM in one direction and -1 in the other. The errno setters build on verr_2_posix, so
 * they share its fallback.
 */
#include "libpal/comm/posix/verror.h"

#include <cerrno>

#include "libpal/env/log2_entry.h"

namespace {

struct verr_eno {
    int verr;
    int eno;
};

// Keyed by the library code, which appears once here, while an errno value may repeat: -252 and
// -258 both give ENXIO. The way back picks -258, so -252 does not survive a round trip.
constexpr verr_eno k_verr_to_eno[] = {
    {-2, EINVAL},         {-4, EBADF},           {-6, EFAULT},          {-8, ENOMEM},
    {-12, ENOSYS},        {-14, ECANCELED},      {-36, ENOTTY},         {-37, EOPNOTSUPP},
    {-38, EPERM},         {-39, EINTR},          {-40, ETIMEDOUT},      {-42, E2BIG},
    {-50, ESRCH},         {-52, EAGAIN},         {-58, EILSEQ},         {-102, ENOENT},
    {-103, ENOTDIR},      {-105, EEXIST},        {-106, EMFILE},        {-109, ESPIPE},
    {-113, EROFS},        {-114, ETXTBSY},       {-115, ENOLCK},        {-119, EXDEV},
    {-120, ENAMETOOLONG}, {-121, ENOMEDIUM},     {-122, EMEDIUMTYPE},   {-125, ENOTEMPTY},
    {-127, EISDIR},       {-128, EFBIG},         {-138, EBUSY},         {-152, ENOSPC},
    {-156, ELOOP},        {-250, EIO},           {-252, ENXIO},         {-258, ENXIO},
    {-301, EPIPE},        {-304, ENODATA},       {-365, EDEADLK},       {-405, ENONET},
    {-406, ENOTUNIQ},     {-436, EINPROGRESS},   {-437, EALREADY},      {-438, ENOTSOCK},
    {-439, EDESTADDRREQ}, {-440, EMSGSIZE},      {-441, EPROTOTYPE},    {-442, ENOPROTOOPT},
    {-443, EPROTONOSUPPORT}, {-444, ESOCKTNOSUPPORT}, {-445, EOPNOTSUPP}, {-446, EPFNOSUPPORT},
    {-447, EAFNOSUPPORT}, {-448, EADDRINUSE},    {-449, EADDRNOTAVAIL}, {-450, ENETDOWN},
    {-451, ENETUNREACH},  {-452, ENETRESET},     {-453, ECONNABORTED},  {-454, ECONNRESET},
    {-455, ENOBUFS},      {-456, EISCONN},       {-457, ENOTCONN},      {-458, ESHUTDOWN},
    {-459, ETOOMANYREFS}, {-461, ECONNREFUSED},  {-464, EHOSTDOWN},     {-465, EHOSTUNREACH},
    {-466, EPROTO},       {-608, ENOEXEC},
};

// Keyed by errno, and covers values the table above lacks by folding them into a related code:
// EACCES gives -38, which verr_2_posix turns into EPERM, and ERANGE gives -2, which comes back as
// EINVAL. Where a platform gives two errno names the same number, the earlier row wins.
constexpr verr_eno k_eno_to_verr[] = {
    {-38, EPERM},          {-102, ENOENT},        {-50, ESRCH},          {-39, EINTR},
    {-250, EIO},           {-258, ENXIO},         {-42, E2BIG},          {-608, ENOEXEC},
    {-4, EBADF},           {-50, ECHILD},         {-52, EAGAIN},         {-8, ENOMEM},
    {-38, EACCES},         {-6, EFAULT},          {-138, EBUSY},         {-105, EEXIST},
    {-119, EXDEV},         {-102, ENODEV},        {-103, ENOTDIR},       {-127, EISDIR},
    {-2, EINVAL},          {-106, ENFILE},        {-106, EMFILE},        {-36, ENOTTY},
    {-114, ETXTBSY},       {-128, EFBIG},         {-152, ENOSPC},        {-109, ESPIPE},
    {-113, EROFS},         {-301, EPIPE},         {-2, EDOM},            {-2, ERANGE},
    {-365, EDEADLK},       {-115, ENOLCK},        {-304, ENODATA},       {-405, ENONET},
    {-466, EPROTO},        {-120, ENAMETOOLONG},  {-42, EOVERFLOW},      {-406, ENOTUNIQ},
    {-4, EBADFD},          {-58, EILSEQ},         {-12, ENOSYS},         {-156, ELOOP},
    {-39, ERESTART},       {-125, ENOTEMPTY},     {-438, ENOTSOCK},      {-439, EDESTADDRREQ},
    {-440, EMSGSIZE},      {-441, EPROTOTYPE},    {-442, ENOPROTOOPT},   {-443, EPROTONOSUPPORT},
    {-444, ESOCKTNOSUPPORT}, {-37, EOPNOTSUPP},   {-446, EPFNOSUPPORT},  {-447, EAFNOSUPPORT},
    {-448, EADDRINUSE},    {-449, EADDRNOTAVAIL}, {-450, ENETDOWN},      {-451, ENETUNREACH},
    {-452, ENETRESET},     {-453, ECONNABORTED},  {-454, ECONNRESET},    {-455, ENOBUFS},
    {-456, EISCONN},       {-457, ENOTCONN},      {-458, ESHUTDOWN},     {-459, ETOOMANYREFS},
    {-40, ETIMEDOUT},      {-461, ECONNREFUSED},  {-464, EHOSTDOWN},     {-465, EHOSTUNREACH},
    {-437, EALREADY},      {-436, EINPROGRESS},   {-14, ECANCELED},      {-121, ENOMEDIUM},
    {-122, EMEDIUMTYPE},   {-152, EDQUOT},
};

}  // namespace

int verr_2_posix(int verr)
{
    if (verr == 0)
        return 0;
    for (const verr_eno &row : k_verr_to_eno)
        if (row.verr == verr)
            return row.eno;
    // -1 is what os_verr_get returns for an unknown errno, so it gets EPERM without a second
    // warning.
    if (verr != -1)
        LOG2(LOG2_WARN, "pal", "unkown verrno = %d\n", verr);
    return EPERM;
}

int os_verr_get(int eno)
{
    if (eno == 0)
        return 0;
    for (const verr_eno &row : k_eno_to_verr)
        if (row.eno == eno)
            return row.verr;
    LOG2(LOG2_WARN, "pal", "unkown eno=%d\n", eno);
    return -1;
}

int os_set_verr(int verr)
{
    int eno = verr_2_posix(verr);
    // Stored last because the conversion may log, and logging can change errno. A verr of 0 clears
    // errno.
    errno = eno;
    return eno;
}

int os_set_verr2(int verr)
{
    return os_set_verr(verr);
}
