# SPDX-License-Identifier: Apache-2.0
# Toolchain: 64-bit Arm Linux with Debian's cross compiler (crossbuild-essential-arm64). The arm64
# libraries are the multiarch ones installed beside this machine's (/usr/lib/aarch64-linux-gnu),
# found through the cross pkg-config; the development files that cannot be installed for arm64
# beside the amd64 ones are unpacked by scripts/setup-aarch64 into QUINTAVER_CROSS_ROOT, whose
# pkg-config folder is searched too. Used by the "aarch64" preset.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Programs run on this machine; libraries and headers are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

if(DEFINED ENV{QUINTAVER_CROSS_ROOT})
  set(cross_root $ENV{QUINTAVER_CROSS_ROOT})
else()
  set(cross_root /opt/quintaver-cross)
endif()
set(QUINTAVER_CROSS_ROOT ${cross_root} CACHE PATH
    "Where scripts/setup-aarch64 unpacked the arm64 files it could not install")
set(ENV{PKG_CONFIG_PATH} ${QUINTAVER_CROSS_ROOT}/arm64/dev/usr/lib/aarch64-linux-gnu/pkgconfig)
