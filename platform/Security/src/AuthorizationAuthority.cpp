// External forms and privileged starts: the calls that need the authority daemon.
#include "AuthorizationRefInternal.h"

using namespace authorization;

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm* externalForm) {
    if (!objectOf(authorization)) return errAuthorizationInvalidRef;
    if (!externalForm) return errAuthorizationInvalidPointer;
    return errAuthorizationExternalizeNotAllowed;
}

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* externalForm,
                                             AuthorizationRef* authorization) {
    if (!externalForm || !authorization) return errAuthorizationInvalidPointer;
    return errAuthorizationInternalizeNotAllowed;
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const*,
                                            FILE** communicationsPipe) {
    if (communicationsPipe) *communicationsPipe = nullptr;
    if (!objectOf(authorization)) return errAuthorizationInvalidRef;
    if (!pathToTool) return errAuthorizationInvalidPointer;
    if (options != 0) return errAuthorizationInvalidFlags;
    return errAuthorizationToolExecuteFailure;
}
