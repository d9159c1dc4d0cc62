// SPDX-License-Identifier: Apache-2.0
// The translation of Linux's errno values into the Mac's, and the scope that applies it once
// when one of this library's calls returns.
#include "errno_scope.h"

#include <System/errno.h>
#include <array>
#include <cassert>
#include <cerrno>

namespace macos {

namespace {

struct Counterpart {
    int linuxErrno;
    int mac;
};

// Every Linux error with a Mac value of its own or a chosen nearest one; any other is EIO.
constexpr Counterpart counterparts[] = {
    // 1 to 34 agree, but for 11.
    {EPERM, MAC_EPERM},
    {ENOENT, MAC_ENOENT},
    {ESRCH, MAC_ESRCH},
    {EINTR, MAC_EINTR},
    {EIO, MAC_EIO},
    {ENXIO, MAC_ENXIO},
    {E2BIG, MAC_E2BIG},
    {ENOEXEC, MAC_ENOEXEC},
    {EBADF, MAC_EBADF},
    {ECHILD, MAC_ECHILD},
    {EAGAIN, MAC_EAGAIN},
    {ENOMEM, MAC_ENOMEM},
    {EACCES, MAC_EACCES},
    {EFAULT, MAC_EFAULT},
    {ENOTBLK, MAC_ENOTBLK},
    {EBUSY, MAC_EBUSY},
    {EEXIST, MAC_EEXIST},
    {EXDEV, MAC_EXDEV},
    {ENODEV, MAC_ENODEV},
    {ENOTDIR, MAC_ENOTDIR},
    {EISDIR, MAC_EISDIR},
    {EINVAL, MAC_EINVAL},
    {ENFILE, MAC_ENFILE},
    {EMFILE, MAC_EMFILE},
    {ENOTTY, MAC_ENOTTY},
    {ETXTBSY, MAC_ETXTBSY},
    {EFBIG, MAC_EFBIG},
    {ENOSPC, MAC_ENOSPC},
    {ESPIPE, MAC_ESPIPE},
    {EROFS, MAC_EROFS},
    {EMLINK, MAC_EMLINK},
    {EPIPE, MAC_EPIPE},
    {EDOM, MAC_EDOM},
    {ERANGE, MAC_ERANGE},
    // Counterparts under other numbers.
    {EDEADLK, MAC_EDEADLK},
    {ENAMETOOLONG, MAC_ENAMETOOLONG},
    {ENOLCK, MAC_ENOLCK},
    {ENOSYS, MAC_ENOSYS},
    {ENOTEMPTY, MAC_ENOTEMPTY},
    {ELOOP, MAC_ELOOP},
    {ENOMSG, MAC_ENOMSG},
    {EIDRM, MAC_EIDRM},
    {ENOSTR, MAC_ENOSTR},
    {ENODATA, MAC_ENODATA},
    {ETIME, MAC_ETIME},
    {ENOSR, MAC_ENOSR},
    {EREMOTE, MAC_EREMOTE},
    {ENOLINK, MAC_ENOLINK},
    {EPROTO, MAC_EPROTO},
    {EMULTIHOP, MAC_EMULTIHOP},
    {EBADMSG, MAC_EBADMSG},
    {EOVERFLOW, MAC_EOVERFLOW},
    {EILSEQ, MAC_EILSEQ},
    {EUSERS, MAC_EUSERS},
    {ENOTSOCK, MAC_ENOTSOCK},
    {EDESTADDRREQ, MAC_EDESTADDRREQ},
    {EMSGSIZE, MAC_EMSGSIZE},
    {EPROTOTYPE, MAC_EPROTOTYPE},
    {ENOPROTOOPT, MAC_ENOPROTOOPT},
    {EPROTONOSUPPORT, MAC_EPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, MAC_ESOCKTNOSUPPORT},
    {EOPNOTSUPP, MAC_ENOTSUP}, // also Linux's ENOTSUP
    {EPFNOSUPPORT, MAC_EPFNOSUPPORT},
    {EAFNOSUPPORT, MAC_EAFNOSUPPORT},
    {EADDRINUSE, MAC_EADDRINUSE},
    {EADDRNOTAVAIL, MAC_EADDRNOTAVAIL},
    {ENETDOWN, MAC_ENETDOWN},
    {ENETUNREACH, MAC_ENETUNREACH},
    {ENETRESET, MAC_ENETRESET},
    {ECONNABORTED, MAC_ECONNABORTED},
    {ECONNRESET, MAC_ECONNRESET},
    {ENOBUFS, MAC_ENOBUFS},
    {EISCONN, MAC_EISCONN},
    {ENOTCONN, MAC_ENOTCONN},
    {ESHUTDOWN, MAC_ESHUTDOWN},
    {ETOOMANYREFS, MAC_ETOOMANYREFS},
    {ETIMEDOUT, MAC_ETIMEDOUT},
    {ECONNREFUSED, MAC_ECONNREFUSED},
    {EHOSTDOWN, MAC_EHOSTDOWN},
    {EHOSTUNREACH, MAC_EHOSTUNREACH},
    {EALREADY, MAC_EALREADY},
    {EINPROGRESS, MAC_EINPROGRESS},
    {ESTALE, MAC_ESTALE},
    {EDQUOT, MAC_EDQUOT},
    {ECANCELED, MAC_ECANCELED},
    {EOWNERDEAD, MAC_EOWNERDEAD},
    {ENOTRECOVERABLE, MAC_ENOTRECOVERABLE},
    // No counterpart: the nearest in meaning.
    {EBADFD, MAC_EBADF},
    {ERESTART, MAC_EINTR},
    {ESTRPIPE, MAC_EPIPE},
    {ECHRNG, MAC_EINVAL},
    {EBADE, MAC_EINVAL},
    {EBADR, MAC_EINVAL},
    {EBADRQC, MAC_EINVAL},
    {EBADSLT, MAC_EINVAL},
    {ENOTUNIQ, MAC_EEXIST},
    {ENONET, MAC_ENETDOWN},
    {ENOPKG, MAC_ENOTSUP},
    {ENOMEDIUM, MAC_ENXIO},
    {EMEDIUMTYPE, MAC_EFTYPE},
    {EBFONT, MAC_EFTYPE},
    {ELIBACC, MAC_EBADEXEC},
    {ELIBBAD, MAC_EBADEXEC},
    {ELIBSCN, MAC_EBADEXEC},
    {ELIBMAX, MAC_EBADEXEC},
    {ELIBEXEC, MAC_EBADEXEC},
    {ENOKEY, MAC_EACCES},
    {EKEYEXPIRED, MAC_EACCES},
    {EKEYREVOKED, MAC_EACCES},
    {EKEYREJECTED, MAC_EACCES},
    {ERFKILL, MAC_EPWROFF},
};

// The Mac value of every Linux number below the bound, built once at compile time. A Linux
// value listed twice, or a Mac value out of range, stops the build.
constexpr int linuxBound = 256;
constexpr std::array<int, linuxBound> buildTable() {
    std::array<int, linuxBound> table{};
    for (const auto& c : counterparts) {
        if (c.linuxErrno <= 0 || c.linuxErrno >= linuxBound || table[c.linuxErrno] != 0 ||
            c.mac <= 0 || c.mac > MAC_ELAST)
            throw "a Linux error listed twice or out of range";
        table[c.linuxErrno] = c.mac;
    }
    return table;
}
constexpr std::array<int, linuxBound> macOfLinux = buildTable();

} // namespace

int errnoFromLinux(int linuxErrno) {
    if (linuxErrno == 0) return 0;
    if (linuxErrno < 0 || linuxErrno >= linuxBound || macOfLinux[linuxErrno] == 0) return MAC_EIO;
    return macOfLinux[linuxErrno];
}

int linuxErrnoFromMac(int macErrno) {
    if (macErrno <= 0) return 0;
    for (const Counterpart& c : counterparts)
        if (c.mac == macErrno) return c.linuxErrno;
    return 0;
}

namespace detail {

namespace {
// How many of this library's calls are running on this thread, one inside another.
thread_local int openScopes = 0;
} // namespace

MacErrnoScope::MacErrnoScope() : outermost_(openScopes++ == 0), callerErrno_(errno) {
    if (outermost_) errno = 0;
}

MacErrnoScope::~MacErrnoScope() {
    --openScopes;
    assert(openScopes >= 0);
    if (!outermost_) return;
    // A call that set no error leaves the caller's errno as it found it.
    errno = errno == 0 ? callerErrno_ : errnoFromLinux(errno);
}

} // namespace detail

} // namespace macos
