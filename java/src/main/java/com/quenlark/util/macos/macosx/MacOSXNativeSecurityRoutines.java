// The natives of Authorization Services: authorization references, rights, external forms and
// tools started with root privileges.
package com.quenlark.util.macos.macosx;

/**
 * Authorization references and privileged tools, call for call.
 *
 * <p>A reference comes back in an {@link AuthorizationRef} holder as an {@code int} handle and
 * belongs to the caller until it is given to {@link #AuthorizationFree}. Rights are
 * {@link AuthorizationRight} objects; the right to start a tool as root is
 * {@code "system.privilege.admin"}. Every method returns the platform's status, 0 for success;
 * {@link AuthorizationStatus} names them. On this platform polkit decides every right: the
 * user authenticates through the desktop's polkit agent, a textual agent on the terminal, or
 * the askpass program named by the environment variable {@code QUINTAVER_ASKPASS}.
 */
public class MacOSXNativeSecurityRoutines {
    static {
        QuintaverLibrary.load();
    }

    /** No option. */
    public static final int kAuthorizationFlagDefaults = 0;
    /** The user may be asked to authenticate. */
    public static final int kAuthorizationFlagInteractionAllowed = 1;
    /** Rights the reference does not hold yet may be obtained. */
    public static final int kAuthorizationFlagExtendRights = 2;
    /** Succeed with the rights that could be obtained. */
    public static final int kAuthorizationFlagPartialRights = 4;
    /** {@link #AuthorizationFree}: forget the rights the reference held. */
    public static final int kAuthorizationFlagDestroyRights = 8;
    /** Obtain the rights now. */
    public static final int kAuthorizationFlagPreAuthorize = 16;
    /** The right to run a tool as root. */
    public static final String kAuthorizationRightExecute = "system.privilege.admin";

    /**
     * Makes a reference into {@code outAuthorizationRefObj.refID}; with
     * {@link #kAuthorizationFlagExtendRights} the rights given (may be null) are obtained first.
     */
    public native int AuthorizationCreate(AuthorizationRight[] authorizationRightsArray, int flags,
            AuthorizationRef outAuthorizationRefObj);

    /** Asks for further rights on a reference (rights may be null). */
    public native int AuthorizationCopyRights(AuthorizationRef authorizationRefObj,
            AuthorizationRight[] authorizationRightsArray, int flags);

    /** Gives back the reference with handle {@code freeRef} (the bare handle, not a holder). */
    public native int AuthorizationFree(int freeRef, int flags);

    /** Stores the reference's 32-byte external form into a new array of the form object. */
    public native int AuthorizationMakeExternalForm(AuthorizationRef inRefObj,
            AuthorizationExternalForm returnExternalFormObj);

    /**
     * Makes a reference from the first 32 bytes of an external form. An array shorter than 32
     * bytes leaves an {@link ArrayIndexOutOfBoundsException} thrown when the call returns.
     */
    public native int AuthorizationCreateFromExternalForm(AuthorizationExternalForm inExternalFormObj,
            AuthorizationRef returnRefObj);

    /**
     * Obtains the administrator right (the user may be asked) and starts the tool as root with
     * {@code args[0]} as its one argument; prints its progress on standard output.
     *
     * @return 1 when the right was obtained and the start asked for, 2 when the user cancelled,
     *     0 for any other failure
     */
    public native int executeAsRoot(String cmdPathStr, String[] args);

    /**
     * Starts the tool as root with the arguments given (may be null). With {@code pipeFD}, its
     * {@code fd} receives a descriptor on the tool's standard input and output, which the
     * caller closes.
     */
    public native int AuthorizationExecuteWithPrivileges(AuthorizationRef authorizationRefObj,
            String cmdPathStr, int options, String[] argumentsArray, PipeDescriptor pipeFD);
}
