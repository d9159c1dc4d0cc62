// SPDX-License-Identifier: Apache-2.0
// The Memory Manager's handles: a master pointer and, behind it, the block with its size.
#include <CarbonCore/MacMemory.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// What a handle points at: the master pointer first, so that *h is the block's bytes, which
// follow the header, aligned for any type.
struct alignas(std::max_align_t) MasterBlock {
    Ptr bytes;
    Size size;
};
static_assert(offsetof(MasterBlock, bytes) == 0);

MasterBlock* blockOf(Handle h) {
    return reinterpret_cast<MasterBlock*>(h);
}

} // namespace

Handle NewHandle(Size byteCount) {
    if (byteCount < 0) return nullptr;
    void* memory = std::calloc(1, sizeof(MasterBlock) + static_cast<size_t>(byteCount));
    if (!memory) return nullptr;
    auto* block = static_cast<MasterBlock*>(memory);
    block->bytes = static_cast<char*>(memory) + sizeof(MasterBlock);
    block->size = byteCount;
    return &block->bytes;
}

void DisposeHandle(Handle h) {
    if (h) std::free(blockOf(h));
}

Size GetHandleSize(Handle h) {
    return h ? blockOf(h)->size : 0;
}

char* p2cstrcpy(char* dst, ConstStr255Param src) {
    if (!dst) return dst;
    if (!src) {
        dst[0] = '\0';
        return dst;
    }
    size_t length = src[0];
    std::memmove(dst, src + 1, length);
    dst[length] = '\0';
    return dst;
}
