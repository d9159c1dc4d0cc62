// SPDX-License-Identifier: Apache-2.0
// The Mac's error numbers, and the one translation from Linux's numbering into them.
//
// Names. Each constant is the Mac's name with a MAC_ prefix (MAC_ELOOP is the Mac's ELOOP,
// 62). Linux's <errno.h> defines the plain names as macros, so a plain ELOOP, even inside
// namespace macos, would turn into Linux's 40; the prefix lets both be included together.
// The numbering is the public BSD one the Mac uses: 1 to 34 are the historical Unix errors and
// agree with Linux, except 11 (Linux's EAGAIN, the Mac's EDEADLK); from 35 on the two differ.
//
// Where the translation happens, once for every error number:
// - Every call this library provides (lstat, chflags, getattrlist, setattrlist, statfs,
//   getfsstat, mount, getpwnam, getpwuid) leaves the Mac's number in errno when it fails, as
//   the Mac's C library does. Their code works with Linux's errno inside; a scope opened at
//   the top of each call (src/errno_scope.h) translates when the outermost of these calls
//   returns, so a call made inside another is not translated a second time, and a call that
//   sets no errno gives the caller's back untouched.
// - Code that calls a Linux POSIX function directly (link, symlink, rename...) translates the
//   errno that function left with errnoFromLinux, right after the call.
// So errno read after one of this library's calls is already the Mac's and must never go
// through errnoFromLinux again: the Mac's 35 (EAGAIN) would come out as 11 (EDEADLK).
//
// Choices where the two systems do not match one to one:
// - Linux has one value for EOPNOTSUPP and ENOTSUP (95). It becomes MAC_ENOTSUP (45), the
//   Mac's answer for files and devices; MAC_EOPNOTSUPP (102) is the Mac's answer for sockets
//   alone, which no call here makes.
// - A Linux error with no Mac counterpart becomes the Mac error nearest in meaning: EBADFD is
//   EBADF, ERESTART is EINTR, ESTRPIPE is EPIPE, ECHRNG and the request and slot errors of
//   old STREAMS (EBADE, EBADR, EBADRQC, EBADSLT) are EINVAL, ENOTUNIQ is EEXIST, ENONET is
//   ENETDOWN, ENOPKG is ENOTSUP, ENOMEDIUM is ENXIO (the Mac's "device not configured" for an
//   empty drive), EMEDIUMTYPE and EBFONT are EFTYPE, the shared-library errors (ELIB*) are
//   EBADEXEC, the key errors (ENOKEY, EKEYEXPIRED, EKEYREVOKED, EKEYREJECTED) are EACCES,
//   and ERFKILL is EPWROFF. Every other Linux error without a counterpart (the STREAMS and
//   RFS leftovers, EUCLEAN, EREMOTEIO, EHWPOISON...) is EIO, as is a number Linux does not
//   use. 0 stays 0: no error is no error.
#pragma once

namespace macos {

// The historical Unix errors, the same numbers as Linux but for 11.
inline constexpr int MAC_EPERM = 1;
inline constexpr int MAC_ENOENT = 2;
inline constexpr int MAC_ESRCH = 3;
inline constexpr int MAC_EINTR = 4;
inline constexpr int MAC_EIO = 5;
inline constexpr int MAC_ENXIO = 6;
inline constexpr int MAC_E2BIG = 7;
inline constexpr int MAC_ENOEXEC = 8;
inline constexpr int MAC_EBADF = 9;
inline constexpr int MAC_ECHILD = 10;
inline constexpr int MAC_EDEADLK = 11;
inline constexpr int MAC_ENOMEM = 12;
inline constexpr int MAC_EACCES = 13;
inline constexpr int MAC_EFAULT = 14;
inline constexpr int MAC_ENOTBLK = 15;
inline constexpr int MAC_EBUSY = 16;
inline constexpr int MAC_EEXIST = 17;
inline constexpr int MAC_EXDEV = 18;
inline constexpr int MAC_ENODEV = 19;
inline constexpr int MAC_ENOTDIR = 20;
inline constexpr int MAC_EISDIR = 21;
inline constexpr int MAC_EINVAL = 22;
inline constexpr int MAC_ENFILE = 23;
inline constexpr int MAC_EMFILE = 24;
inline constexpr int MAC_ENOTTY = 25;
inline constexpr int MAC_ETXTBSY = 26;
inline constexpr int MAC_EFBIG = 27;
inline constexpr int MAC_ENOSPC = 28;
inline constexpr int MAC_ESPIPE = 29;
inline constexpr int MAC_EROFS = 30;
inline constexpr int MAC_EMLINK = 31;
inline constexpr int MAC_EPIPE = 32;
inline constexpr int MAC_EDOM = 33;
inline constexpr int MAC_ERANGE = 34;
// From here on the numbers differ from Linux's. Non-blocking operations and sockets.
inline constexpr int MAC_EAGAIN = 35;
inline constexpr int MAC_EWOULDBLOCK = MAC_EAGAIN;
inline constexpr int MAC_EINPROGRESS = 36;
inline constexpr int MAC_EALREADY = 37;
inline constexpr int MAC_ENOTSOCK = 38;
inline constexpr int MAC_EDESTADDRREQ = 39;
inline constexpr int MAC_EMSGSIZE = 40;
inline constexpr int MAC_EPROTOTYPE = 41;
inline constexpr int MAC_ENOPROTOOPT = 42;
inline constexpr int MAC_EPROTONOSUPPORT = 43;
inline constexpr int MAC_ESOCKTNOSUPPORT = 44;
inline constexpr int MAC_ENOTSUP = 45;
inline constexpr int MAC_EPFNOSUPPORT = 46;
inline constexpr int MAC_EAFNOSUPPORT = 47;
inline constexpr int MAC_EADDRINUSE = 48;
inline constexpr int MAC_EADDRNOTAVAIL = 49;
inline constexpr int MAC_ENETDOWN = 50;
inline constexpr int MAC_ENETUNREACH = 51;
inline constexpr int MAC_ENETRESET = 52;
inline constexpr int MAC_ECONNABORTED = 53;
inline constexpr int MAC_ECONNRESET = 54;
inline constexpr int MAC_ENOBUFS = 55;
inline constexpr int MAC_EISCONN = 56;
inline constexpr int MAC_ENOTCONN = 57;
inline constexpr int MAC_ESHUTDOWN = 58;
inline constexpr int MAC_ETOOMANYREFS = 59;
inline constexpr int MAC_ETIMEDOUT = 60;
inline constexpr int MAC_ECONNREFUSED = 61;
// Paths, hosts, quotas and remote file systems.
inline constexpr int MAC_ELOOP = 62;
inline constexpr int MAC_ENAMETOOLONG = 63;
inline constexpr int MAC_EHOSTDOWN = 64;
inline constexpr int MAC_EHOSTUNREACH = 65;
inline constexpr int MAC_ENOTEMPTY = 66;
inline constexpr int MAC_EPROCLIM = 67;
inline constexpr int MAC_EUSERS = 68;
inline constexpr int MAC_EDQUOT = 69;
inline constexpr int MAC_ESTALE = 70;
inline constexpr int MAC_EREMOTE = 71;
inline constexpr int MAC_EBADRPC = 72;
inline constexpr int MAC_ERPCMISMATCH = 73;
inline constexpr int MAC_EPROGUNAVAIL = 74;
inline constexpr int MAC_EPROGMISMATCH = 75;
inline constexpr int MAC_EPROCUNAVAIL = 76;
// Locks, missing calls, executables and the Mac's own additions.
inline constexpr int MAC_ENOLCK = 77;
inline constexpr int MAC_ENOSYS = 78;
inline constexpr int MAC_EFTYPE = 79;
inline constexpr int MAC_EAUTH = 80;
inline constexpr int MAC_ENEEDAUTH = 81;
inline constexpr int MAC_EPWROFF = 82;
inline constexpr int MAC_EDEVERR = 83;
inline constexpr int MAC_EOVERFLOW = 84;
inline constexpr int MAC_EBADEXEC = 85;
inline constexpr int MAC_EBADARCH = 86;
inline constexpr int MAC_ESHLIBVERS = 87;
inline constexpr int MAC_EBADMACHO = 88;
inline constexpr int MAC_ECANCELED = 89;
inline constexpr int MAC_EIDRM = 90;
inline constexpr int MAC_ENOMSG = 91;
inline constexpr int MAC_EILSEQ = 92;
inline constexpr int MAC_ENOATTR = 93;
inline constexpr int MAC_EBADMSG = 94;
inline constexpr int MAC_EMULTIHOP = 95;
inline constexpr int MAC_ENODATA = 96;
inline constexpr int MAC_ENOLINK = 97;
inline constexpr int MAC_ENOSR = 98;
inline constexpr int MAC_ENOSTR = 99;
inline constexpr int MAC_EPROTO = 100;
inline constexpr int MAC_ETIME = 101;
inline constexpr int MAC_EOPNOTSUPP = 102;
inline constexpr int MAC_ENOPOLICY = 103;
inline constexpr int MAC_ENOTRECOVERABLE = 104;
inline constexpr int MAC_EOWNERDEAD = 105;
inline constexpr int MAC_EQFULL = 106;

// The highest number in use.
inline constexpr int MAC_ELAST = 106;

// The Mac's number for a Linux errno value (see the choices above). Never give it a number
// that is already the Mac's.
int errnoFromLinux(int linuxErrno);

// The Linux errno value a Mac number stands for (the one listed first for it), so that Linux's
// strerror can word it; 0 when Linux has none (EOPNOTSUPP of sockets, EPROCLIM...).
int linuxErrnoFromMac(int macErrno);

// The words for a Mac error number ("No such file or directory"): text that lives as long as
// the process, the same on every thread. A number the Mac does not use gives null.
const char* strerror(int macErrno);

} // namespace macos
