// SPDX-License-Identifier: Apache-2.0
// Fuzzes the check of a jar's signature, which reads a file any program of the user may have
// written: the zip archive, its manifest and signature file (the jar format's sections and
// continuation lines) and the PKCS #7 block. The input is the jar, given as an open file.
#include "JarSignature.h"

#include <Linux/UniqueFd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    linuxsys::UniqueFd fd(::memfd_create("jar", MFD_CLOEXEC));
    if (!fd.valid()) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t wrote = ::write(fd.get(), data + done, size - done);
        if (wrote <= 0) std::abort();
        done += static_cast<size_t>(wrote);
    }
    auto signer = keychain::jarSigner(fd.get());
    // A signer is only ever told by a block that verified: random input never has one.
    if (signer && size < 64) std::abort();
    return 0;
}
