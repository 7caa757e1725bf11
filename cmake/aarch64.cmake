# Cross build for 64-bit ARM with Debian's g++-aarch64-linux-gnu; the programs run under
# qemu-user with the ARM libraries of /usr/aarch64-linux-gnu (see scripts/cross-aarch64.sh).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# CTest, and GoogleTest's discovery of the tests, run the test programs through this; the one
# test that an emulator cannot run (a limit on the address space) reads NMSORT_EMULATOR and skips.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -E NMSORT_EMULATOR=qemu-user -L /usr/aarch64-linux-gnu)
