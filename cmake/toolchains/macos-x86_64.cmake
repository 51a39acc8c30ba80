# 64-bit macOS (x86-64 Mach-O) with clang and the LLVM Mach-O linker, without
# an SDK. Code compiled here sees only the compiler's own headers (stddef.h,
# stdint.h, ...); runtime/platform_math.h declares the math functions
# (ML_NO_SYSTEM_HEADERS); the system library is our text stub in the sysroot
# below, which lists only the symbols the plug-ins use. Only plug-ins and the
# host stub libraries they link against are built for this target.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ML_MACOS_VERSION_MIN 10.13)

find_program(CMAKE_C_COMPILER NAMES clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++ REQUIRED)
find_program(ML_LD64 NAMES ld64.lld-14 ld64.lld REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib REQUIRED)
find_program(CMAKE_STRIP NAMES llvm-strip REQUIRED)
set(CMAKE_C_COMPILER_TARGET x86_64-apple-macos${ML_MACOS_VERSION_MIN})
set(CMAKE_CXX_COMPILER_TARGET x86_64-apple-macos${ML_MACOS_VERSION_MIN})
set(CMAKE_OSX_DEPLOYMENT_TARGET ${ML_MACOS_VERSION_MIN})
set(CMAKE_OSX_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../../targets/macos/sysroot)

set(CMAKE_C_FLAGS_INIT "-nostdlibinc -DML_NO_SYSTEM_HEADERS")
set(CMAKE_CXX_FLAGS_INIT "-nostdlibinc -nostdinc++ -DML_NO_SYSTEM_HEADERS")
# clang does not recognise the versioned linker name as lld, so the platform
# version is passed to it directly.
set(ml_link "--ld-path=${ML_LD64} -nostdlib++ -Wno-unused-command-line-argument -Wl,-platform_version,macos,${ML_MACOS_VERSION_MIN},${ML_MACOS_VERSION_MIN}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ml_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ml_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ml_link}")
unset(ml_link)

# Nothing built here can run on this machine: no test links, no run paths.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_SKIP_RPATH ON)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_OSX_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
