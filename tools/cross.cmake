# Cross-building for another Debian architecture on Debian, with Debian's
# cross compilers (g++-TRIPLET) against a sysroot of that architecture's
# packages (tools/cross.sh makes one with mmdebstrap --variant=extract); what
# runs at test time runs under qemu-user, with the sysroot as its root.
# usage: cmake -DCMAKE_TOOLCHAIN_FILE=tools/cross.cmake -DCROSS_TRIPLET=aarch64-linux-gnu
#              -DCROSS_SYSROOT=/path/to/sysroot -DCROSS_QEMU=qemu-aarch64-static ...
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CROSS_TRIPLET}")
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_SYSROOT ${CROSS_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L ${CROSS_SYSROOT})
# pkg-config answers for the sysroot's packages, with its paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CROSS_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${CROSS_SYSROOT}/usr/lib/${CROSS_TRIPLET}/pkgconfig:${CROSS_SYSROOT}/usr/share/pkgconfig)
# Passed on to the try-compiles CMake makes with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_TRIPLET CROSS_SYSROOT CROSS_QEMU)
