// The Mac's error numbers, and the one translation from Linux's numbering into them.
//
// Names. Each constant is the Mac's name with a MAC_ prefix (MAC_ELOOP is the Mac's ELOOP,
// 62). Linux's <errno.h> defines the plain names as macros, so a plain ELOOP, even inside
// namespace macos, would turn into Linux's 40; the prefix lets both be included together.
// The numbering is the public BSD one the Mac uses: 1 to 34 are the historical Unix errors and
// agree with Linux, except 11 (Linux's EAGAIN, the Mac's EDEADLK); from 35 on the two differ.
//
// Where the translation happens, once for every error number:
// - Every call this library provides (lstat, getattrlist, setattrlist, chflags, statfs,
//   getfsstat, mount) leaves the Mac's number in errno when it fails, as the Mac's C library
//   does. Their code works with Linux's errno inside and translates when the outermost of
//   these calls returns, so a call made inside another is not translated a second time.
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

inline constexpr int MAC_EPERM = 1;    // operation not permitted
inline constexpr int MAC_ENOENT = 2;   // no such file or directory
inline constexpr int MAC_ESRCH = 3;    // no such process
inline constexpr int MAC_EINTR = 4;    // interrupted system call
inline constexpr int MAC_EIO = 5;      // input/output error
inline constexpr int MAC_ENXIO = 6;    // device not configured
inline constexpr int MAC_E2BIG = 7;    // argument list too long
inline constexpr int MAC_ENOEXEC = 8;  // exec format error
inline constexpr int MAC_EBADF = 9;    // bad file descriptor
inline constexpr int MAC_ECHILD = 10;  // no child processes
inline constexpr int MAC_EDEADLK = 11; // resource deadlock avoided
inline constexpr int MAC_ENOMEM = 12;  // cannot allocate memory
inline constexpr int MAC_EACCES = 13;  // permission denied
inline constexpr int MAC_EFAULT = 14;  // bad address
inline constexpr int MAC_ENOTBLK = 15; // block device required
inline constexpr int MAC_EBUSY = 16;   // device / resource busy
inline constexpr int MAC_EEXIST = 17;  // file exists
inline constexpr int MAC_EXDEV = 18;   // cross-device link
inline constexpr int MAC_ENODEV = 19;  // operation not supported by device
inline constexpr int MAC_ENOTDIR = 20; // not a directory
inline constexpr int MAC_EISDIR = 21;  // is a directory
inline constexpr int MAC_EINVAL = 22;  // invalid argument
inline constexpr int MAC_ENFILE = 23;  // too many open files in system
inline constexpr int MAC_EMFILE = 24;  // too many open files
inline constexpr int MAC_ENOTTY = 25;  // inappropriate ioctl for device
inline constexpr int MAC_ETXTBSY = 26; // text file busy
inline constexpr int MAC_EFBIG = 27;   // file too large
inline constexpr int MAC_ENOSPC = 28;  // no space left on device
inline constexpr int MAC_ESPIPE = 29;  // illegal seek
inline constexpr int MAC_EROFS = 30;   // read-only file system
inline constexpr int MAC_EMLINK = 31;  // too many links
inline constexpr int MAC_EPIPE = 32;   // broken pipe
inline constexpr int MAC_EDOM = 33;    // numerical argument out of domain
inline constexpr int MAC_ERANGE = 34;  // result too large
inline constexpr int MAC_EAGAIN = 35;  // resource temporarily unavailable
inline constexpr int MAC_EWOULDBLOCK = MAC_EAGAIN;
inline constexpr int MAC_EINPROGRESS = 36;      // operation now in progress
inline constexpr int MAC_EALREADY = 37;         // operation already in progress
inline constexpr int MAC_ENOTSOCK = 38;         // socket operation on non-socket
inline constexpr int MAC_EDESTADDRREQ = 39;     // destination address required
inline constexpr int MAC_EMSGSIZE = 40;         // message too long
inline constexpr int MAC_EPROTOTYPE = 41;       // protocol wrong type for socket
inline constexpr int MAC_ENOPROTOOPT = 42;      // protocol not available
inline constexpr int MAC_EPROTONOSUPPORT = 43;  // protocol not supported
inline constexpr int MAC_ESOCKTNOSUPPORT = 44;  // socket type not supported
inline constexpr int MAC_ENOTSUP = 45;          // operation not supported
inline constexpr int MAC_EPFNOSUPPORT = 46;     // protocol family not supported
inline constexpr int MAC_EAFNOSUPPORT = 47;     // address family not supported by protocol family
inline constexpr int MAC_EADDRINUSE = 48;       // address already in use
inline constexpr int MAC_EADDRNOTAVAIL = 49;    // can't assign requested address
inline constexpr int MAC_ENETDOWN = 50;         // network is down
inline constexpr int MAC_ENETUNREACH = 51;      // network is unreachable
inline constexpr int MAC_ENETRESET = 52;        // network dropped connection on reset
inline constexpr int MAC_ECONNABORTED = 53;     // software caused connection abort
inline constexpr int MAC_ECONNRESET = 54;       // connection reset by peer
inline constexpr int MAC_ENOBUFS = 55;          // no buffer space available
inline constexpr int MAC_EISCONN = 56;          // socket is already connected
inline constexpr int MAC_ENOTCONN = 57;         // socket is not connected
inline constexpr int MAC_ESHUTDOWN = 58;        // can't send after socket shutdown
inline constexpr int MAC_ETOOMANYREFS = 59;     // too many references: can't splice
inline constexpr int MAC_ETIMEDOUT = 60;        // operation timed out
inline constexpr int MAC_ECONNREFUSED = 61;     // connection refused
inline constexpr int MAC_ELOOP = 62;            // too many levels of symbolic links
inline constexpr int MAC_ENAMETOOLONG = 63;     // file name too long
inline constexpr int MAC_EHOSTDOWN = 64;        // host is down
inline constexpr int MAC_EHOSTUNREACH = 65;     // no route to host
inline constexpr int MAC_ENOTEMPTY = 66;        // directory not empty
inline constexpr int MAC_EPROCLIM = 67;         // too many processes
inline constexpr int MAC_EUSERS = 68;           // too many users
inline constexpr int MAC_EDQUOT = 69;           // disc quota exceeded
inline constexpr int MAC_ESTALE = 70;           // stale NFS file handle
inline constexpr int MAC_EREMOTE = 71;          // too many levels of remote in path
inline constexpr int MAC_EBADRPC = 72;          // RPC struct is bad
inline constexpr int MAC_ERPCMISMATCH = 73;     // RPC version wrong
inline constexpr int MAC_EPROGUNAVAIL = 74;     // RPC program not available
inline constexpr int MAC_EPROGMISMATCH = 75;    // program version wrong
inline constexpr int MAC_EPROCUNAVAIL = 76;     // bad procedure for program
inline constexpr int MAC_ENOLCK = 77;           // no locks available
inline constexpr int MAC_ENOSYS = 78;           // function not implemented
inline constexpr int MAC_EFTYPE = 79;           // inappropriate file type or format
inline constexpr int MAC_EAUTH = 80;            // authentication error
inline constexpr int MAC_ENEEDAUTH = 81;        // need authenticator
inline constexpr int MAC_EPWROFF = 82;          // device power is off
inline constexpr int MAC_EDEVERR = 83;          // device error
inline constexpr int MAC_EOVERFLOW = 84;        // value too large to be stored in data type
inline constexpr int MAC_EBADEXEC = 85;         // bad executable
inline constexpr int MAC_EBADARCH = 86;         // bad CPU type in executable
inline constexpr int MAC_ESHLIBVERS = 87;       // shared library version mismatch
inline constexpr int MAC_EBADMACHO = 88;        // malformed executable
inline constexpr int MAC_ECANCELED = 89;        // operation canceled
inline constexpr int MAC_EIDRM = 90;            // identifier removed
inline constexpr int MAC_ENOMSG = 91;           // no message of desired type
inline constexpr int MAC_EILSEQ = 92;           // illegal byte sequence
inline constexpr int MAC_ENOATTR = 93;          // attribute not found
inline constexpr int MAC_EBADMSG = 94;          // bad message
inline constexpr int MAC_EMULTIHOP = 95;        // reserved
inline constexpr int MAC_ENODATA = 96;          // no message available on stream
inline constexpr int MAC_ENOLINK = 97;          // reserved
inline constexpr int MAC_ENOSR = 98;            // no stream resources
inline constexpr int MAC_ENOSTR = 99;           // not a stream
inline constexpr int MAC_EPROTO = 100;          // protocol error
inline constexpr int MAC_ETIME = 101;           // stream ioctl timeout
inline constexpr int MAC_EOPNOTSUPP = 102;      // operation not supported on socket
inline constexpr int MAC_ENOPOLICY = 103;       // policy not found
inline constexpr int MAC_ENOTRECOVERABLE = 104; // state not recoverable
inline constexpr int MAC_EOWNERDEAD = 105;      // previous owner died
inline constexpr int MAC_EQFULL = 106;          // interface output queue is full
inline constexpr int MAC_ELAST = 106;           // the highest Mac error number

// The Mac's number for a Linux errno value (see the choices above). Never give it a number
// that is already the Mac's.
int errnoFromLinux(int linuxErrno);

} // namespace macos
