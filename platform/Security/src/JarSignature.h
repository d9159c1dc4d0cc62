// SPDX-License-Identifier: Apache-2.0
// JarSignature: who signed a jar with jarsigner, checked as the JVM checks it, so that a
// program rebuilt and signed again by the same key is still known as itself.
//
// A jar is signed when its signature block (META-INF/NAME.RSA, .DSA or .EC: PKCS #7 signed
// data) is a valid signature of its signature file (META-INF/NAME.SF) by the certificate it
// carries, the signature file's digest of the whole manifest (SHA-256, -384 or -512) matches
// the manifest, and every entry of the jar but the signature's own files (the manifest, the
// signature files and blocks, META-INF/SIG-*, directories) is in the manifest with a digest its
// contents match. Exactly one signer; no name twice in the archive; SHA-1 and MD5 are not
// enough. The certificate is not checked against any authority: what it names is which key
// signed, as a self-made key's certificate (keytool's) does.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace keychain {

struct JarSigner {
    // SHA-256 of the signer's certificate (DER).
    std::array<uint8_t, 32> certificate{};
    // The program's name: the signed manifest's Main-Class ("" when it has none).
    std::string name;
};

// The signer of the jar open at fd (read only, the descriptor stays the caller's); none when
// it is not signed as above.
std::optional<JarSigner> jarSigner(int fd);

} // namespace keychain
