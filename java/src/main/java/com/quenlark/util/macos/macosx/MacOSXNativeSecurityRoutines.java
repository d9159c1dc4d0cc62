// SPDX-License-Identifier: Apache-2.0
// The natives of the Security services: authorization references, rights, external forms and
// tools started with root privileges; keychain passwords, searches and access control.
package com.quenlark.util.macos.macosx;

/**
 * Authorization Services and Keychain Services, call for call.
 *
 * <p><b>Authorization.</b> A reference comes back in an {@link AuthorizationRef} holder as an
 * {@code int} handle and belongs to the caller until it is given to {@link #AuthorizationFree}.
 * Rights are {@link AuthorizationRight} objects; the right to start a tool as root is
 * {@code "system.privilege.admin"}. These methods return the platform's status, 0 for success;
 * {@link AuthorizationStatus} names them. On this platform polkit decides every right: the
 * user authenticates through the desktop's polkit agent, a textual agent on the terminal, or
 * the askpass program named by the environment variable {@code QUINTAVER_ASKPASS}.
 *
 * <p><b>Keychains.</b> Generic and internet passwords, searches of items by attributes, and the
 * access control of items (access objects, ACLs, trusted applications). On Linux the keychain
 * is the desktop's Secret Service (GNOME Keyring, KeePassXC, KWallet): items stored here show
 * up in other programs that use it, and theirs are found here. Statuses are the platform's: 0
 * for success, {@link #errSecItemNotFound} and the other {@code errSec} values for failures.
 * Items, searches, accesses and trusted applications come back as {@code int} handles the
 * caller gives back with {@link #SecKeyChainItemRefRelease}; ACL handles and the applications
 * of an ACL's contents are borrowed from their access. A {@code keychainOrArray} of 0 searches
 * every keychain.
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

    // Keychains.

    public static final int errSecParam = -50;
    public static final int errSecAllocate = -108;
    public static final int errSecAuthFailed = -25293;
    public static final int errSecNoSuchKeychain = -25294;
    public static final int errSecDuplicateItem = -25299;
    public static final int errSecItemNotFound = -25300;
    public static final int errSecNoSuchAttr = -25303;
    public static final int errSecInvalidItemRef = -25304;
    public static final int errSecInvalidSearchRef = -25305;
    public static final int errSecNoSuchClass = -25306;
    public static final int errSecInteractionNotAllowed = -25308;

    /** Item classes. */
    public static final int kSecGenericPasswordItemClass = KeychainAttribute.code("genp");
    public static final int kSecInternetPasswordItemClass = KeychainAttribute.code("inet");

    /** Authorization tags of ACLs. */
    public static final int CSSM_ACL_AUTHORIZATION_ANY = 1;
    public static final int CSSM_ACL_AUTHORIZATION_DECRYPT = 24;

    // Passwords and searches.

    /**
     * Finds a generic password by service and account (null: any). On success stores the
     * item's handle and, when the password is not empty, a new array of its bytes.
     */
    public native int SecKeychainFindGenericPassword(int keychainOrArray, String serviceNameStr,
            String accountNameStr, KeychainItem returnItem);

    /**
     * Finds an internet password; null texts, port 0, protocol 0 and authentication type 0
     * match any value. {@code port} is unsigned 16-bit (-1 is 65535); protocol and
     * authentication type are four-character codes ({@link KeychainAttribute#code}).
     */
    public native int SecKeychainFindInternetPassword(int keychainOrArray, String serverNameStr,
            String securityDomainStr, String accountNameStr, String pathStr, short port,
            int protocol, int authenticationType, KeychainItem returnItem);

    /** Gives back one reference the caller owns; a stale, borrowed or 0 handle does nothing. */
    public native void SecKeyChainItemRefRelease(int releaseRef);

    /**
     * Searches the items of a class whose attributes equal every one given (null: no
     * attributes); stores the search's handle in {@code searchRefObj.ref}.
     */
    public native int SecKeychainSearchCreateFromAttributes(int keychainOrArray, int itemClass,
            KeychainAttribute[] attrListArray, SecReference searchRefObj);

    /** The next item of a search; {@link #errSecItemNotFound} when none is left. */
    public native int SecKeychainSearchCopyNext(SecReference searchRefObj, KeychainItem returnRefObj);

    // Access control.

    /** A copy of the item's access, into {@code returnSecAccessRefObj.ref}. */
    public native int SecKeychainItemCopyAccess(KeychainItem keychainItemObj,
            SecReference returnSecAccessRefObj);

    /** Sets the access on the item, where it is kept. */
    public native int SecKeychainItemSetAccess(KeychainItem keychainItemObj,
            SecReference setSecAccessRefObj);

    /** @return the access's ACLs as borrowed handles, or null on failure */
    public native int[] SecAccessCopyACLList(SecReference secAccessRefObj);

    /** Reads the ACL's applications, description and prompt selector into the contents. */
    public native int SecACLCopySimpleContents(SecReference secACLRefObj, ACLContents secACLContentsObj);

    /**
     * Sets the ACL's contents (the item changes when its access is set again), printing its
     * progress on standard output.
     *
     * @return the status, or -1 without a change when the description is null
     */
    public native int SecACLSetSimpleContents(SecReference secACLRefObj, ACLContents contentsObj);

    /** @return the ACL's authorization tags (at most 256), or null on failure */
    public native int[] SecACLGetAuthorizations(SecReference secACLRefObj);

    /**
     * A trusted application for the executable at the path (null: this application), known by
     * the SHA-256 of its contents.
     */
    public native int SecTrustedApplicationCreateFromPath(String pathStr, SecReference returnRefObj);

    /** @return the application's data (its path as UTF-8), or null on failure */
    public native byte[] SecTrustedApplicationCopyData(SecReference retrieveRefObj);
}
