// SPDX-License-Identifier: Apache-2.0
// Fuzzes getattrlist and setattrlist requests against objects in a temporary directory: the
// request record, the options and the buffer sizes come from the input. Layout of an input:
//   byte 0        bit 0: setattrlist (else getattrlist); bits 1-2: the object (file,
//                 directory, symbolic link to the file, missing name)
//   bytes 1-24    the attrlist record
//   bytes 25-28   options
//   bytes 29-30   getattrlist's buffer size (0 to 65535)
//   the rest      setattrlist's values, the buffer exactly that long
// Every buffer is its own heap block of exactly the size given, so a write past it shows.
#include <Linux/UniqueFd.h>
#include <System/stat.h>
#include <System/unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Objects {
    std::string directory, file, link, missing;

    Objects() {
        const char* tmp = std::getenv("TMPDIR");
        directory = std::string(tmp && *tmp ? tmp : "/tmp") + "/attribute-lists-fuzz-XXXXXX";
        if (!mkdtemp(directory.data())) std::abort();
        file = directory + "/file";
        link = directory + "/link";
        missing = directory + "/missing";
        linuxsys::UniqueFd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!fd || write(fd.get(), "data", 4) != 4) std::abort();
        if (symlink("file", link.c_str()) != 0) std::abort();
    }

    // An immutable or append-only flag left by a request would stop the next ones, and the
    // removal at the end.
    void clearFlags() const {
        macos::chflags(file.c_str(), 0);
        macos::chflags(directory.c_str(), 0);
    }

    ~Objects() {
        clearFlags();
        unlink(link.c_str());
        unlink(file.c_str());
        rmdir(directory.c_str());
    }

    const std::string& pick(unsigned which) const {
        const std::string* all[] = {&file, &directory, &link, &missing};
        return *all[which % 4];
    }
};

template <class T> T take(const uint8_t*& data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Objects objects;
    constexpr size_t fixed = 1 + sizeof(macos::attrlist) + sizeof(uint32_t) + sizeof(uint16_t);
    if (size < fixed) return 0;

    const uint8_t* p = data;
    uint8_t selector = take<uint8_t>(p);
    auto request = take<macos::attrlist>(p);
    auto options = take<uint32_t>(p);
    auto bufferSize = take<uint16_t>(p);
    const std::string& path = objects.pick(selector >> 1);

    if (selector & 1) {
        size_t valuesSize = size - fixed;
        auto values = std::make_unique<uint8_t[]>(valuesSize);
        if (valuesSize) std::memcpy(values.get(), p, valuesSize);
        macos::setattrlist(path.c_str(), &request, values.get(), valuesSize, options);
        objects.clearFlags();
    } else {
        auto buffer = std::make_unique<uint8_t[]>(bufferSize);
        macos::getattrlist(path.c_str(), &request, buffer.get(), bufferSize, options);
    }
    return 0;
}
