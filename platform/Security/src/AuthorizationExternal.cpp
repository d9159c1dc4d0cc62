// SPDX-License-Identifier: Apache-2.0
// What a reference does through the authority daemon beyond its own process: external forms
// made and redeemed, and privileged tool starts (with a stream, or with a stream and the
// tool's end). A right the reference lacks for a start is obtained first, as
// AuthorizationCopyRights would.
#include "AuthorityClient.h"
#include "AuthorizationRefInternal.h"

#include <Security/AuthorizationTool.h>

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <span>
#include <sys/socket.h>

using namespace authorization;

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm* externalForm) {
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (!externalForm) return errAuthorizationInvalidPointer;
    MakeForm request{reference->serial, std::nullopt, heldRights(reference)};
    {
        std::lock_guard guard(reference->mutex);
        request.redeemedFrom = reference->redeemedFrom;
    }
    auto bytes = encode(request); // nothing for more rights than a form may carry
    if (!bytes) return errAuthorizationInvalidSet;
    auto outcome = askAuthority<FormAnswer>(*bytes, kQuickTimeoutMs);
    if (auto* refused = std::get_if<StatusAnswer>(&outcome)) return refused->status;
    auto* answer = std::get_if<FormAnswer>(&outcome);
    if (!answer) return errAuthorizationExternalizeNotAllowed;
    *externalForm = answer->form;
    std::lock_guard guard(reference->mutex);
    // The daemon keeps no more of one user's forms than this, so an older one is gone already.
    if (reference->madeForms.size() == kMaxForms)
        reference->madeForms.erase(reference->madeForms.begin());
    reference->madeForms.push_back(answer->form);
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* externalForm,
                                             AuthorizationRef* authorization) {
    if (!externalForm || !authorization) return errAuthorizationInvalidPointer;
    auto bytes = encode(RedeemForm{*externalForm});
    if (!bytes) return errAuthorizationInternal;
    auto outcome = askAuthority<RightsAnswer>(*bytes, kQuickTimeoutMs);
    if (auto* refused = std::get_if<StatusAnswer>(&outcome))
        return refused->status == errAuthorizationSuccess ? errAuthorizationInternal
                                                          : refused->status;
    auto* answer = std::get_if<RightsAnswer>(&outcome);
    if (!answer) return errAuthorizationInternalizeNotAllowed;
    __AuthorizationRef* reference = newReference();
    if (!reference) return errAuthorizationInternal;
    grant(reference, answer->rights);
    reference->redeemedFrom = *externalForm;
    *authorization = reference;
    return errAuthorizationSuccess;
}

namespace {

// A privileged start through the daemon: the administrator right obtained first when the
// reference lacks it; descriptors receives what the answer carries (the tool's end of its
// standard input and output when wantsPipe, then its exit socket when wantsExit).
OSStatus startTool(AuthorizationRef authorization, const char* pathToTool,
                   AuthorizationFlags options, char* const* arguments, bool wantsPipe,
                   bool wantsExit, std::span<linuxsys::UniqueFd> descriptors) {
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (!pathToTool) return errAuthorizationInvalidPointer;
    if (options != 0) return errAuthorizationInvalidFlags;
    if (pathToTool[0] != '/') return errAuthorizationToolEnvironmentError;
    ExecuteTool request{reference->serial, std::nullopt, wantsPipe, wantsExit, pathToTool, {}};
    {
        std::lock_guard guard(reference->mutex);
        request.redeemedFrom = reference->redeemedFrom;
    }
    for (size_t i = 0; arguments && arguments[i]; ++i) {
        if (i == kMaxArguments) return errAuthorizationToolExecuteFailure;
        request.arguments.emplace_back(arguments[i]);
    }
    // A start that does not fit one message is refused here, before anyone is asked.
    auto bytes = encode(request);
    if (!bytes) return errAuthorizationToolExecuteFailure;
    auto obtainAdmin = [reference] {
        AuthorizationItem admin = {kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights = {1, &admin};
        return copyRights(reference, &rights,
                          kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights);
    };
    if (!holds(reference, kAuthorizationRightExecute))
        if (OSStatus status = obtainAdmin(); status != errAuthorizationSuccess) return status;
    auto outcome = askAuthority(*bytes, kQuickTimeoutMs, descriptors);
    auto* answer = std::get_if<StatusAnswer>(&outcome);
    if (answer && answer->status == kRightNotHeld) {
        // The daemon's record is the one that counts: its grant has ended (or was never made)
        // whatever this process believed. The right is obtained again, the one way, and the
        // start asked for once more.
        forget(reference, kAuthorizationRightExecute);
        if (OSStatus status = obtainAdmin(); status != errAuthorizationSuccess) return status;
        for (linuxsys::UniqueFd& descriptor : descriptors)
            descriptor.reset();
        outcome = askAuthority(*bytes, kQuickTimeoutMs, descriptors);
        answer = std::get_if<StatusAnswer>(&outcome);
    }
    if (!answer) return errAuthorizationToolExecuteFailure;
    if (answer->status != errAuthorizationSuccess) return answer->status;
    for (const linuxsys::UniqueFd& descriptor : descriptors)
        if (!descriptor) return errAuthorizationToolExecuteFailure;
    return errAuthorizationSuccess;
}

} // namespace

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
    if (communicationsPipe) *communicationsPipe = nullptr;
    linuxsys::UniqueFd pipe;
    std::span<linuxsys::UniqueFd> descriptors;
    if (communicationsPipe) descriptors = std::span<linuxsys::UniqueFd>(&pipe, 1);
    OSStatus status = startTool(authorization, pathToTool, options, arguments,
                                communicationsPipe != nullptr, false, descriptors);
    if (status != errAuthorizationSuccess || !communicationsPipe) return status;
    FILE* stream = ::fdopen(pipe.get(), "r+");
    if (!stream) return errAuthorizationToolExecuteFailure;
    pipe.release();
    *communicationsPipe = stream;
    return errAuthorizationSuccess;
}

OSStatus authorization::startPrivilegedTool(AuthorizationRef authorization, const char* pathToTool,
                                            char* const* arguments, int* io, int* exit) {
    if (io) *io = -1;
    if (exit) *exit = -1;
    if (!io || !exit) return errAuthorizationInvalidPointer;
    linuxsys::UniqueFd descriptors[2];
    OSStatus status = startTool(authorization, pathToTool, kAuthorizationFlagDefaults, arguments,
                                true, true, descriptors);
    if (status != errAuthorizationSuccess) return status;
    *io = descriptors[0].release();
    *exit = descriptors[1].release();
    return errAuthorizationSuccess;
}

int authorization::waitForTool(int exit, int timeoutMs, ToolEnd* end) {
    if (!end) {
        errno = EINVAL;
        return -1;
    }
    pollfd p = {exit, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    uint8_t packet[64];
    ssize_t got;
    while ((got = ::recv(exit, packet, sizeof packet, MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    if (got < 0) {
        // Woken with nothing to read (another thread took the end): still nothing read here.
        if (errno == EAGAIN) return 0;
        return -1;
    }
    if (got == 0) {
        errno = EPIPE;
        return -1;
    }
    ToolExit message;
    if (!decode(Received(packet, static_cast<size_t>(got)), message)) {
        errno = EBADMSG;
        return -1;
    }
    end->status = message.status;
    end->signal = message.signal;
    return 1;
}
