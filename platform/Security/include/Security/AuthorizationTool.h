// SPDX-License-Identifier: Apache-2.0
// A privileged start whose end can be awaited, beside AuthorizationExecuteWithPrivileges (which
// hands back a stream and does not tell how the tool ended). C++ only; not Mac API.
#pragma once
#include <Security/Authorization.h>

namespace authorization {

// How a started tool ended: its exit status (0-255), or the signal that ended it (status 0).
struct ToolEnd {
    int status = 0;
    int signal = 0;
};

// Starts pathToTool as AuthorizationExecuteWithPrivileges starts it (the same right obtained
// the same way, the same refusals), its standard input and output one stream socket whose
// other end is *io, and *exit a descriptor on which waitForTool reads how the tool ended. Both
// are close-on-exec and the caller's to close; -1 unless the status is errAuthorizationSuccess.
OSStatus startPrivilegedTool(AuthorizationRef authorization, const char* pathToTool,
                             char* const* arguments, int* io, int* exit);

// Waits up to timeoutMs (negative: without a bound) for the end of the tool of exit: 1 with
// *end filled, 0 while it runs, -1 with errno when no end will come (EPIPE: the authority
// daemon closed the socket without one, as when it stopped first; EBADMSG: what came is no
// tool's end; otherwise the read's errno). Once it has given 1 or -1, the socket holds nothing
// more: a second call gives -1 with EPIPE.
int waitForTool(int exit, int timeoutMs, ToolEnd* end);

} // namespace authorization
