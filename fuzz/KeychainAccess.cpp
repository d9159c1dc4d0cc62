// SPDX-License-Identifier: Apache-2.0
// Fuzzes the readers of what the Secret Service holds for an item, which any program of the
// same user may have written: the keychain:access attribute (decoded, encoded and decoded
// again, which must give the same text) and attribute values read back as tags.
#include "KeychainAccess.h"
#include "KeychainAttributes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string value(reinterpret_cast<const char*>(data), size);
    // Attribute values are D-Bus strings: no NUL.
    if (value.find('\0') != std::string::npos) return 0;

    auto access = cf::CFRef<SecAccessRef>::adopt(keychain::decodeAccess(value.c_str()));
    if (!access) std::abort();
    std::string once = keychain::encodeAccess(access.get());
    auto again = cf::CFRef<SecAccessRef>::adopt(keychain::decodeAccess(once.c_str()));
    if (!again || keychain::encodeAccess(again.get()) != once) std::abort();

    keychain::Attributes attributes{{"service", value},       {"port", value},
                                    {"protocol", value},      {"authtype", value},
                                    {"keychain:desc", value}, {"keychain:crtr", value}};
    keychain::ItemFacts facts{value, 0, 0};
    for (SecItemClass itemClass : {kSecGenericPasswordItemClass, kSecInternetPasswordItemClass})
        for (SecItemAttr tag : {kSecServiceItemAttr, kSecPortItemAttr, kSecProtocolItemAttr,
                                kSecAuthenticationTypeItemAttr, kSecDescriptionItemAttr,
                                kSecCreatorItemAttr, kSecLabelItemAttr})
            (void)keychain::readTag(itemClass, tag, attributes, facts);
    return 0;
}
