# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the -posix
# compilers, whose std::thread and std::mutex work) and running what is built
# under Wine. Usage:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DPARLARO_WINDOWS_LIBRARIES=<folder>
# The folder is the one scripts/windows/prepare-libraries.sh prints (or the
# PARLARO_WINDOWS_LIBRARIES environment variable names it): libraries,
# headers and pkg-config files are looked for there and in MinGW's own
# folder only, never among the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PARLARO_WINDOWS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARLARO_WINDOWS_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARLARO_WINDOWS_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PARLARO_WINDOWS_TRIPLET}-windres)
set(CMAKE_AR ${PARLARO_WINDOWS_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${PARLARO_WINDOWS_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Tests and generators built for Windows run through Wine (64-bit only).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# try_compile projects read this file again: they must see the same folder.
if(NOT PARLARO_WINDOWS_LIBRARIES AND DEFINED ENV{PARLARO_WINDOWS_LIBRARIES})
    set(PARLARO_WINDOWS_LIBRARIES $ENV{PARLARO_WINDOWS_LIBRARIES})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PARLARO_WINDOWS_LIBRARIES)

set(CMAKE_FIND_ROOT_PATH /usr/${PARLARO_WINDOWS_TRIPLET})
if(PARLARO_WINDOWS_LIBRARIES)
    if(NOT IS_DIRECTORY ${PARLARO_WINDOWS_LIBRARIES})
        message(FATAL_ERROR "PARLARO_WINDOWS_LIBRARIES names ${PARLARO_WINDOWS_LIBRARIES}, "
                            "which is not a folder; scripts/windows/prepare-libraries.sh "
                            "builds it and prints its name.")
    endif()
    list(PREPEND CMAKE_FIND_ROOT_PATH ${PARLARO_WINDOWS_LIBRARIES})
    set(wxWidgets_CONFIG_EXECUTABLE ${PARLARO_WINDOWS_LIBRARIES}/bin/wx-config
        CACHE FILEPATH "The cross-built wxWidgets' wx-config")
endif()
# Programs (the compilers, pkg-config) are the host's; everything a target
# links or includes comes from the roots alone.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the cross-built libraries' files and none of the host's.
set(ENV{PKG_CONFIG_PATH} "")
if(PARLARO_WINDOWS_LIBRARIES)
    set(ENV{PKG_CONFIG_LIBDIR} ${PARLARO_WINDOWS_LIBRARIES}/lib/pkgconfig)
else()
    set(ENV{PKG_CONFIG_LIBDIR} /nonexistent)
endif()

# A Windows program that starts without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
