# Cross-compiles for 64-bit ARM Linux (arm64: Raspberry Pi class boards) with
# Debian's g++-aarch64-linux-gnu against the arm64 halves of the libraries
# (Debian multiarch: dpkg --add-architecture arm64, then libcurl4-openssl-dev:arm64
# and so on, installed beside the amd64 ones). The system root stays "/": the
# arm64 libraries live in /usr/lib/aarch64-linux-gnu, their headers in
# /usr/include. Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HALVERN_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${HALVERN_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HALVERN_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${HALVERN_CROSS_TRIPLET})
# The architecture's name in Debian, for the package (cmake/Packaging.cmake).
set(HALVERN_DEBIAN_ARCHITECTURE arm64)

# Libraries, headers and CMake packages of the target only; programs (Qt's
# moc and rcc, pkg-config) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${HALVERN_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} /)

# Qt's build tools run on the build machine: Qt's CMake packages find them
# through the build machine's own Qt (qt6-base-dev-tools).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# ctest (and every test that CMake runs) starts the programs under qemu-user
# with the multiarch loader and C/C++ runtimes of "/" (libc6:arm64,
# libstdc++6:arm64). Not the cross tool chain's /usr/aarch64-linux-gnu: its
# loader, from another glibc build than the multiarch libc.so.6, makes every
# pthread_create spin.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
