# Builds 32-bit x86 Linux programs with the host's multilib GCC (Debian's
# g++-multilib): the same sources as the shipped 32-bit Windows program, with
# 32-bit pointers and sizes, but tests that run without Wine. They run where
# the kernel starts 32-bit programs, natively or through a binfmt_misc
# emulator (qemu-i386); no emulator is named here, so the tests start the
# programs directly, as any program would. GoogleTest is built from its
# sources (tests/CMakeLists.txt): Debian's libgtest-dev is 64-bit.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Libraries and packages are searched in the i386 folders
# (/usr/lib/i386-linux-gnu), never in the host's 64-bit ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
