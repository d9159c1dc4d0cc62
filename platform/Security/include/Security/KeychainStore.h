// SPDX-License-Identifier: Apache-2.0
// Storing a password in one call, beside the Mac's look-up then change or addition: the item the
// look-up finds gets the new password, asked of the access read by that same look-up; without
// one, an item is added as SecKeychainAdd*Password adds it (trusting the calling application).
// C++ only; not Mac API.
#pragma once
#include <Security/SecKeychain.h>

namespace keychain {

// The generic password of the service and account, stored: the item SecKeychainFindGenericPassword
// finds (the default keychain first, then every keychain, a length of 0 matching any value) gets
// the password after its access allowed the calling application to change it, its keychain unlocked
// where it was locked; else SecKeychainAddGenericPassword adds one to the default keychain. An item
// another program adds between the look-up and the addition is found again and changed. The
// statuses are those of the look-up, the change and the addition.
OSStatus storeGenericPassword(UInt32 serviceNameLength, const char* serviceName,
                              UInt32 accountNameLength, const char* accountName,
                              UInt32 passwordLength, const void* passwordData);

// The internet password of the key, stored as storeGenericPassword stores a generic one (the
// look-up SecKeychainFindInternetPassword's, the addition SecKeychainAddInternetPassword's).
OSStatus storeInternetPassword(UInt32 serverNameLength, const char* serverName,
                               UInt32 securityDomainLength, const char* securityDomain,
                               UInt32 accountNameLength, const char* accountName, UInt32 pathLength,
                               const char* path, UInt16 port, SecProtocolType protocol,
                               SecAuthenticationType authenticationType, UInt32 passwordLength,
                               const void* passwordData);

} // namespace keychain
