// SPDX-License-Identifier: Apache-2.0
// Fuzzes the main bundle's Info.plist reader: the bytes written to a file, read through the
// bounded reader (size check, full read, property-list parse, dictionary check) and then
// looked up as NSBundleGetInfoString does. The reader is file-local to NSBundle.cpp, so this
// target compiles that file in.
#include "NSBundle.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

std::string infoPath() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/info-plist-fuzz-XXXXXX";
    linuxsys::UniqueFd fd(mkstemp(path.data()));
    if (!fd) std::abort();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = infoPath();
    static const bool removeAtExit = (std::atexit([] { unlink(path.c_str()); }), true);
    (void)removeAtExit;

    {
        linuxsys::UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!fd || write(fd.get(), data, size) != static_cast<ssize_t>(size)) std::abort();
    }
    NSBundle bundle;
    readInfo(bundle, path);
    for (const char* key : {"CFBundleIdentifier", "CFBundleName", "CFBundleVersion", ""})
        if (const char* value = NSBundleGetInfoString(&bundle, key)) (void)std::strlen(value);
    plist_free(bundle.info);
    return 0;
}
