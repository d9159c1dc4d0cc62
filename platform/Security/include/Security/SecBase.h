// SecBase: the types and status codes Security's parts share.
#pragma once
#include <cstdint>

typedef int32_t OSStatus;

enum {
    errSecSuccess = 0,
    errSecUnimplemented = -4,
    errSecParam = -50,
    errSecAllocate = -108,
};
