// SPDX-License-Identifier: Apache-2.0
// strerror: the words for a Mac error number, Linux's own words where Linux has the error.
#include <System/errno.h>
#include <cstring>

namespace macos {

namespace {
// Errors of the Mac that Linux has no number for.
struct MacOnlyWords {
    int macErrno;
    const char* words;
};
constexpr MacOnlyWords macOnly[] = {
    {MAC_EPROCLIM, "Too many processes"},
    {MAC_EBADRPC, "Bad RPC structure"},
    {MAC_ERPCMISMATCH, "RPC version wrong"},
    {MAC_EPROGUNAVAIL, "RPC program not available"},
    {MAC_EPROGMISMATCH, "RPC program version wrong"},
    {MAC_EPROCUNAVAIL, "RPC procedure not available for the program"},
    {MAC_EFTYPE, "Inappropriate file type or format"},
    {MAC_EAUTH, "Authentication error"},
    {MAC_ENEEDAUTH, "Need authenticator"},
    {MAC_EPWROFF, "Device power is off"},
    {MAC_EDEVERR, "Device error"},
    {MAC_EBADEXEC, "Bad executable (or shared library)"},
    {MAC_EBADARCH, "Bad CPU type in executable"},
    {MAC_ESHLIBVERS, "Shared library version mismatch"},
    {MAC_EBADMACHO, "Malformed executable"},
    {MAC_ENOATTR, "Attribute not found"},
    {MAC_EOPNOTSUPP, "Operation not supported on socket"},
    {MAC_ENOPOLICY, "Policy not found"},
    {MAC_EQFULL, "Network interface output queue full"},
};
} // namespace

const char* strerror(int macErrno) {
    if (macErrno <= 0 || macErrno > MAC_ELAST) return nullptr;
    for (const MacOnlyWords& entry : macOnly)
        if (entry.macErrno == macErrno) return entry.words;
    int linuxErrno = linuxErrnoFromMac(macErrno);
    // glibc's table of descriptions: static text, no locale, safe on any thread.
    return linuxErrno ? ::strerrordesc_np(linuxErrno) : nullptr;
}

} // namespace macos
