// SPDX-License-Identifier: Apache-2.0
// Authorization Services: authorization references that hold rights, granted by polkit.
//
// Every right is a polkit action decided by polkitd on the system bus for the calling process:
// "system.privilege.admin" is the action com.quenlark.quintaver.authorization.admin (an
// administrator, kept for polkit's usual few minutes), every other right is
// com.quenlark.quintaver.authorization.right with the right's name in the detail "right", so
// that an administrator's polkit rules can tell rights apart. A right is decided once, in one
// place: by the authority daemon when it runs (polkitd takes details only from root), which
// remembers what it granted to the reference for its forms and tool starts; without one by
// this process, without the right's name. A process running as root is granted every right
// without asking. A right a reference holds is answered from the reference, without asking
// polkit again, for kAuthorizationCredentialLifetime seconds. A right's name is at most 4096
// bytes of UTF-8 without control characters (errAuthorizationInvalidTag otherwise).
//
// When polkit wants the user to authenticate and the flags allow interaction, the session's
// own polkit agent answers; with none, the library starts an agent of its own for the calling
// process: one that runs the askpass program when the askpass rule chooses one, else a textual
// one on the controlling terminal (as pkexec does). The askpass rule, shared with keychain
// confirmations (SecAccess.h): the program QUINTAVER_ASKPASS names, else SSH_ASKPASS; with
// QUINTAVER_ASKPASS_REQUIRE (else SSH_ASKPASS_REQUIRE) "force" it is used even on a terminal,
// with "never" never, otherwise only when there is no controlling terminal. It runs with the
// prompt as its only argument, standard input and error /dev/null, for at most ten minutes,
// and prints the password on its standard output (the first line is taken); an exit status
// other than 0 cancels. Nothing the agent, the askpass program or polkit's helper prints
// reaches the calling process's streams.
//
// External forms and privileged starts go through the authority daemon, authorityd, on
// /run/quintaver/authority/daemon.sock or the socket named by QUINTAVER_AUTHORITY_SOCKET. A
// start whose path and arguments do not fit one message (64 KiB; at most 256 arguments of at
// most 4096 bytes) is refused before it is sent, with errAuthorizationToolExecuteFailure.
#pragma once
#include <CoreFoundation/CFBase.h>
#include <Security/SecBase.h>

#include <cstdint>
#include <cstdio>

CF_EXTERN_C_BEGIN

// Status codes of Authorization Services.
enum {
    errAuthorizationSuccess = 0,
    errAuthorizationInvalidSet = -60001,            // the rights set is malformed (a null name...)
    errAuthorizationInvalidRef = -60002,            // no such authorization reference
    errAuthorizationInvalidTag = -60003,            // a right's name is not a usable polkit detail
    errAuthorizationInvalidPointer = -60004,        // a required pointer argument is null
    errAuthorizationDenied = -60005,                // polkit (or a rule) did not grant the right
    errAuthorizationCanceled = -60006,              // the user dismissed the authentication
    errAuthorizationInteractionNotAllowed = -60007, // authentication needed, none allowed
    errAuthorizationInternal = -60008,              // polkit or the bus could not be reached
    errAuthorizationExternalizeNotAllowed = -60009, // no authority daemon to hold the form
    errAuthorizationInternalizeNotAllowed = -60010, // the form is unknown, forged or another
                                                    // user's
    errAuthorizationInvalidFlags = -60011,          // a flag this implementation does not know
    errAuthorizationToolExecuteFailure = -60031,    // the tool could not be started
    errAuthorizationToolEnvironmentError = -60032,  // the tool's path is not absolute
};

typedef uint32_t AuthorizationFlags;
enum {
    kAuthorizationFlagDefaults = 0,
    kAuthorizationFlagInteractionAllowed = 1 << 0, // the user may be asked to authenticate
    kAuthorizationFlagExtendRights = 1 << 1,       // rights not held yet may be obtained
    kAuthorizationFlagPartialRights = 1 << 2,      // succeed with the rights that could be had
    kAuthorizationFlagDestroyRights = 1 << 3,      // AuthorizationFree: forget what was granted
    kAuthorizationFlagPreAuthorize = 1 << 4,       // obtain the rights now, as ExtendRights
};

// The right to run a tool as root (AuthorizationExecuteWithPrivileges).
#define kAuthorizationRightExecute "system.privilege.admin"

// How long a granted right is held without asking polkit again, in seconds; polkit keeps an
// administrator's authentication as long.
#define kAuthorizationCredentialLifetime 300

typedef const char* AuthorizationString;

typedef struct {
    AuthorizationString name;
    size_t valueLength;
    void* value;
    uint32_t flags;
} AuthorizationItem;

typedef struct {
    uint32_t count;
    AuthorizationItem* items;
} AuthorizationItemSet;

typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

// A CoreFoundation object (it has a native handle); AuthorizationFree releases it.
typedef const struct __AuthorizationRef* AuthorizationRef;
CFTypeID AuthorizationGetTypeID(void);

enum { kAuthorizationExternalFormLength = 32 };
typedef struct {
    char bytes[kAuthorizationExternalFormLength];
} AuthorizationExternalForm;

// A new reference; rights (may be NULL or empty) are obtained as AuthorizationCopyRights
// obtains them when flags ask for it (ExtendRights or PreAuthorize).
OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                             const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                             AuthorizationRef* authorization);

// Releases the reference; kAuthorizationFlagDestroyRights forgets its rights first and has the
// authority daemon drop every external form made from it, so no other process redeems them
// after. A reference already redeemed from such a form keeps the rights it holds in its own
// process, but a tool started through it is polkit's decision again. errAuthorizationInternal when
// the daemon could not be asked (the reference is released all the same).
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// Asks for rights. Without PartialRights all must be granted (then all are held) or the first
// failure is returned and none is added; with it, what can be had is held and 0 returned
// unless the user cancelled. authorizedRights is never filled (NULL is taken; a non-NULL place
// is set to NULL).
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment,
                                 AuthorizationFlags flags, AuthorizationRights** authorizedRights);

// The reference's 32-byte external form, made and kept by the authority daemon for this user.
OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization,
                                       AuthorizationExternalForm* externalForm);

// A new reference holding the rights of the form's reference; only a process of the user who
// made the form may redeem it.
OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* externalForm,
                                             AuthorizationRef* authorization);

// Starts pathToTool (absolute) as root through the authority daemon, for a reference that holds
// (or, with interaction, obtains) "system.privilege.admin": arguments as given (NULL-ended,
// may be NULL), no shell, the environment reset. With communicationsPipe, *communicationsPipe
// is a stream on the tool's standard input and output; without, they are /dev/null. options
// must be 0. Does not wait for the tool.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

CF_EXTERN_C_END
