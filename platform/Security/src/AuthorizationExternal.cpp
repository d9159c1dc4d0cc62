// What a reference does through the authority daemon beyond its own process: external forms
// made and redeemed, and privileged tool starts. A right the reference lacks for a start is
// obtained first, as AuthorizationCopyRights would.
#include "AuthorityClient.h"
#include "AuthorizationRefInternal.h"

#include <cstdio>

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

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
    if (communicationsPipe) *communicationsPipe = nullptr;
    __AuthorizationRef* reference = objectOf(authorization);
    if (!reference) return errAuthorizationInvalidRef;
    if (!pathToTool) return errAuthorizationInvalidPointer;
    if (options != 0) return errAuthorizationInvalidFlags;
    if (pathToTool[0] != '/') return errAuthorizationToolEnvironmentError;
    ExecuteTool request{
        reference->serial, std::nullopt, communicationsPipe != nullptr, pathToTool, {}};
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
    if (!holds(reference, kAuthorizationRightExecute)) {
        AuthorizationItem admin = {kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights = {1, &admin};
        OSStatus status =
            copyRights(reference, &rights,
                       kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights);
        if (status != errAuthorizationSuccess) return status;
    }
    linuxsys::UniqueFd pipe;
    auto outcome = askAuthority<StatusAnswer>(*bytes, kQuickTimeoutMs, &pipe);
    auto* answer = std::get_if<StatusAnswer>(&outcome);
    if (!answer) return errAuthorizationToolExecuteFailure;
    if (answer->status != errAuthorizationSuccess) return answer->status;
    if (communicationsPipe) {
        if (!pipe) return errAuthorizationToolExecuteFailure;
        FILE* stream = ::fdopen(pipe.get(), "r+");
        if (!stream) return errAuthorizationToolExecuteFailure;
        pipe.release();
        *communicationsPipe = stream;
    }
    return errAuthorizationSuccess;
}
