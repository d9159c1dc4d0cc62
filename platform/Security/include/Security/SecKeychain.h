// SPDX-License-Identifier: Apache-2.0
// SecKeychain: keychains and the password look-ups and additions, over the Secret Service.
//
// A keychain is a Secret Service collection; the default keychain is the collection the
// "default" alias names. Where a call takes a keychain or an array of keychains, NULL means
// the search list: every collection of the service. How items and their attributes meet the
// items other programs keep is laid down in KeychainAttributes.h (src/).
//
// A locked collection is unlocked through the service's own prompt when user interaction is
// allowed, and gives errSecInteractionNotAllowed when it is not; a refused or failed unlock
// gives errSecAuthFailed. Interaction is allowed when SecKeychainSetUserInteractionAllowed has
// not turned it off and the session has a display (DISPLAY or WAYLAND_DISPLAY) to prompt on.
// No Secret Service on the session bus (or no session bus) gives errSecNoSuchKeychain.
#pragma once
#include <Security/SecBase.h>

CF_EXTERN_C_BEGIN

// Protocols of internet passwords (SecProtocolType). Stored as the lowercase scheme names
// other programs use; see KeychainAttributes.h for the table.
typedef FourCharCode SecProtocolType;
enum {
    kSecProtocolTypeFTP = 0x66747020 /* 'ftp ' */,
    kSecProtocolTypeFTPAccount = 0x66747061 /* 'ftpa' */,
    kSecProtocolTypeHTTP = 0x68747470 /* 'http' */,
    kSecProtocolTypeIRC = 0x69726320 /* 'irc ' */,
    kSecProtocolTypeNNTP = 0x6e6e7470 /* 'nntp' */,
    kSecProtocolTypePOP3 = 0x706f7033 /* 'pop3' */,
    kSecProtocolTypeSMTP = 0x736d7470 /* 'smtp' */,
    kSecProtocolTypeSOCKS = 0x736f7820 /* 'sox ' */,
    kSecProtocolTypeIMAP = 0x696d6170 /* 'imap' */,
    kSecProtocolTypeLDAP = 0x6c646170 /* 'ldap' */,
    kSecProtocolTypeAppleTalk = 0x61746c6b /* 'atlk' */,
    kSecProtocolTypeAFP = 0x61667020 /* 'afp ' */,
    kSecProtocolTypeTelnet = 0x74656c6e /* 'teln' */,
    kSecProtocolTypeSSH = 0x73736820 /* 'ssh ' */,
    kSecProtocolTypeFTPS = 0x66747073 /* 'ftps' */,
    kSecProtocolTypeHTTPS = 0x68747073 /* 'htps' */,
    kSecProtocolTypeHTTPProxy = 0x68747078 /* 'htpx' */,
    kSecProtocolTypeHTTPSProxy = 0x68747378 /* 'htsx' */,
    kSecProtocolTypeFTPProxy = 0x66747078 /* 'ftpx' */,
    kSecProtocolTypeCIFS = 0x63696673 /* 'cifs' */,
    kSecProtocolTypeSMB = 0x736d6220 /* 'smb ' */,
    kSecProtocolTypeRTSP = 0x72747370 /* 'rtsp' */,
    kSecProtocolTypeRTSPProxy = 0x72747378 /* 'rtsx' */,
    kSecProtocolTypeDAAP = 0x64616170 /* 'daap' */,
    kSecProtocolTypeEPPC = 0x65707063 /* 'eppc' */,
    kSecProtocolTypeIPP = 0x69707020 /* 'ipp ' */,
    kSecProtocolTypeNNTPS = 0x6e747073 /* 'ntps' */,
    kSecProtocolTypeLDAPS = 0x6c647073 /* 'ldps' */,
    kSecProtocolTypeTelnetS = 0x74656c73 /* 'tels' */,
    kSecProtocolTypeIMAPS = 0x696d7073 /* 'imps' */,
    kSecProtocolTypeIRCS = 0x69726373 /* 'ircs' */,
    kSecProtocolTypePOP3S = 0x706f7073 /* 'pops' */,
    kSecProtocolTypeCVSpserver = 0x63767370 /* 'cvsp' */,
    kSecProtocolTypeSVN = 0x73766e20 /* 'svn ' */,
    kSecProtocolTypeAny = 0,
};

// Authentication types of internet passwords (SecAuthenticationType).
typedef FourCharCode SecAuthenticationType;
enum {
    kSecAuthenticationTypeNTLM = 0x6e746c6d /* 'ntlm' */,
    kSecAuthenticationTypeMSN = 0x6d736e61 /* 'msna' */,
    kSecAuthenticationTypeDPA = 0x64706161 /* 'dpaa' */,
    kSecAuthenticationTypeRPA = 0x72706161 /* 'rpaa' */,
    kSecAuthenticationTypeHTTPBasic = 0x68747470 /* 'http' */,
    kSecAuthenticationTypeHTTPDigest = 0x68747464 /* 'httd' */,
    kSecAuthenticationTypeHTMLForm = 0x666f726d /* 'form' */,
    kSecAuthenticationTypeDefault = 0x64666c74 /* 'dflt' */,
    kSecAuthenticationTypeAny = 0,
};

CFTypeID SecKeychainGetTypeID(void);

// The default keychain (the collection of the "default" alias). errSecNoDefaultKeychain when
// the service has no such alias.
OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain);
// The keychain of a collection, by its object path or its alias ("default", "login"...).
OSStatus SecKeychainOpen(const char* pathName, SecKeychainRef* keychain);
// The collection's object path (NUL-terminated) into pathName.
OSStatus SecKeychainGetPath(SecKeychainRef keychain, UInt32* ioPathLength, char* pathName);

// Whether the calls may prompt (unlock a collection, confirm an application). Process-wide.
OSStatus SecKeychainSetUserInteractionAllowed(Boolean state);
OSStatus SecKeychainGetUserInteractionAllowed(Boolean* state);

// Finds the first generic password with this service and account in the keychain or array (a
// SecKeychainRef, a CFArray of them, or NULL for every collection, the default keychain searched
// first: an unlocked match there is the one found). A text of length 0 matches any value. On
// success, each place that is not NULL is filled: the password (a buffer given back with
// SecKeychainItemFreeContent(NULL, data), which wipes it) and the item (released with CFRelease).
// Reading the password asks the item's access (SecAccess.h) first.
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength,
                                        void** passwordData, SecKeychainItemRef* itemRef);

// The same for internet passwords; port 0, protocol 0 and authentication type 0 match any
// value, as a text of length 0 does.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32 securityDomainLength,
                                         const char* securityDomain, UInt32 accountNameLength,
                                         const char* accountName, UInt32 pathLength,
                                         const char* path, UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType,
                                         UInt32* passwordLength, void** passwordData,
                                         SecKeychainItemRef* itemRef);

// Adds a generic password to the keychain (NULL: the default one). errSecDuplicateItem when
// the keychain holds one with the same service and account already. The new item's access
// trusts the calling application for reading the password, and every application for the
// rest.
OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef);

// Adds an internet password; errSecDuplicateItem when one with the same server, security
// domain, account, path, port, protocol and authentication type is there already.
OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength,
                                        const char* serverName, UInt32 securityDomainLength,
                                        const char* securityDomain, UInt32 accountNameLength,
                                        const char* accountName, UInt32 pathLength,
                                        const char* path, UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType,
                                        UInt32 passwordLength, const void* passwordData,
                                        SecKeychainItemRef* itemRef);

CF_EXTERN_C_END
