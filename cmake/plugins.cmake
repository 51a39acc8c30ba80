# Compile and link settings of plug-in code, and the function that builds
# one deliverable for each of its targets.

# The operation order of every formula is fixed: no fast-math, no contraction
# into fused multiply-adds, no exceptions or RTTI, only mexFunction exported.
set(ML_PLUGIN_COMPILE_OPTIONS
  -O2 -fno-fast-math -ffp-contract=off -fno-exceptions -fno-rtti
  -fvisibility=hidden -fvisibility-inlines-hidden -Wall -Wextra
  # No folder names in the objects: two builds of one commit in different
  # folders give the same modules byte for byte.
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

set(ML_TARGETS win32 win64 maci64)
set(ML_TARGET_DEFINE_win32 ML_TARGET=ML_TARGET_WIN32)
set(ML_TARGET_DEFINE_win64 ML_TARGET=ML_TARGET_WIN64)
set(ML_TARGET_DEFINE_maci64 ML_TARGET=ML_TARGET_MACI64)

# Platform of this build and the targets it makes plug-ins for:
#   linux    stand-in variants of every target the pointer width allows
#            (x86-64: all three; i386: win32), as <Name>.so
#   windows  the real modules of one target, <Name>.mexw32 or <Name>.mexw64
#   macos    the real bundles, <Name>.mexmaci64
if(WIN32)
  set(ML_PLATFORM windows)
  if(ML_ARCH STREQUAL "i386")
    set(ML_BUILD_TARGETS win32)
    set(ML_MODULE_EXPORTS ${CMAKE_SOURCE_DIR}/targets/windows/exports_pe32.def)
    set(ML_MODULE_ENTRY _ml_module_entry@12)  # stdcall decoration
  else()
    set(ML_BUILD_TARGETS win64)
    set(ML_MODULE_EXPORTS ${CMAKE_SOURCE_DIR}/targets/windows/exports_pe32plus.def)
    set(ML_MODULE_ENTRY ml_module_entry)
  endif()
elseif(APPLE)
  set(ML_PLATFORM macos)
  set(ML_BUILD_TARGETS maci64)
elseif(ML_ARCH STREQUAL "i386")
  set(ML_PLATFORM linux)
  set(ML_BUILD_TARGETS win32)
else()
  set(ML_PLATFORM linux)
  set(ML_BUILD_TARGETS ${ML_TARGETS})
endif()
set(ML_MODULE_SUFFIX_win32 .mexw32)
set(ML_MODULE_SUFFIX_win64 .mexw64)
set(ML_MODULE_SUFFIX_maci64 .mexmaci64)

# Lines "name<TAB>target<TAB>file" of every plug-in this build makes, with the
# file's absolute path in the build tree, and relative to the installed list.
set_property(GLOBAL PROPERTY ML_PLUGIN_LIST "")
set_property(GLOBAL PROPERTY ML_PLUGIN_INSTALL_LIST "")

# ml_plugin_link(LIB): links a plug-in module for this build's platform
# against the host libraries and the C math functions, with mexFunction as its
# only export (named "_mexFunction" in a 32-bit Windows module) and no import
# beyond the host's libraries and the system's C runtime.
function(ml_plugin_link lib)
  target_link_libraries(${lib} PRIVATE ml_plugin_host ml_c_math)
  if(ML_PLATFORM STREQUAL "windows")
    target_sources(${lib} PRIVATE ${ML_MODULE_EXPORTS} $<TARGET_OBJECTS:ml_module_entry>)
    target_link_options(${lib} PRIVATE
      -nostartfiles -Wl,--entry=${ML_MODULE_ENTRY} -static-libgcc
      -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc -Wl,--no-insert-timestamp -s)
  elseif(ML_PLATFORM STREQUAL "macos")
    target_link_options(${lib} PRIVATE -Wl,-exported_symbol,_mexFunction -Wl,-S)
    # Local symbols out of the symbol table (ld64.lld-14 does not implement -x).
    add_custom_command(TARGET ${lib} POST_BUILD COMMAND ${CMAKE_STRIP} -x $<TARGET_FILE:${lib}> VERBATIM)
  else()
    # Every symbol resolved at link time, except in a clang sanitizer build:
    # there the executable that loads the plug-in supplies the runtime.
    set(no_undefined -Wl,-z,defs)
    if(ML_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(no_undefined "")
    endif()
    target_link_options(${lib} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugins/exports.map
      -Wl,--as-needed ${no_undefined} -static-libgcc)
    set_target_properties(${lib} PROPERTIES BUILD_RPATH "$ORIGIN/../../lib")
  endif()
endfunction()

# ml_deliverable(NAME SOURCE TARGETS...): NAME is the deliverable's name,
# SOURCE its component file under components/, TARGETS a subset of
# win32 win64 maci64. Each build makes the variants of ML_BUILD_TARGETS.
function(ml_deliverable name source)
  string(REPLACE ";" "|" wanted "${ML_BUILD_TARGETS}")
  set(targets ${ARGN})
  list(FILTER targets INCLUDE REGEX "^(${wanted})$")
  get_filename_component(component_dir ${CMAKE_SOURCE_DIR}/components/${source} DIRECTORY)
  foreach(target IN LISTS targets)
    set(lib ${name}__${target})
    add_library(${lib} MODULE
      ${CMAKE_SOURCE_DIR}/plugins/${name}.cpp
      ${CMAKE_SOURCE_DIR}/components/${source}
      $<TARGET_OBJECTS:ml_runtime>)
    target_include_directories(${lib} PRIVATE ${CMAKE_SOURCE_DIR}/runtime ${CMAKE_SOURCE_DIR}/interface ${component_dir})
    target_compile_definitions(${lib} PRIVATE ${ML_TARGET_DEFINE_${target}})
    target_compile_options(${lib} PRIVATE ${ML_PLUGIN_COMPILE_OPTIONS})
    ml_plugin_link(${lib})
    if(ML_PLATFORM STREQUAL "linux")
      set(suffix .so)
    else()
      set(suffix ${ML_MODULE_SUFFIX_${target}})
    endif()
    set(dir ${CMAKE_BINARY_DIR}/plugins/${target}-${ML_ARCH})
    set_target_properties(${lib} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ${suffix}
      LIBRARY_OUTPUT_DIRECTORY ${dir})
    add_dependencies(ml_plugins ${lib})
    set_property(GLOBAL APPEND PROPERTY ML_PLUGIN_LIST "${name}\t${target}-${ML_ARCH}\t${dir}/${name}${suffix}")
    if(ML_PLATFORM STREQUAL "linux")
      # Installed as lib/memlab/plugins/<variant>/, found by the list next to it.
      set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN/../../..")
      install(TARGETS ${lib} LIBRARY DESTINATION lib/memlab/plugins/${target}-${ML_ARCH} COMPONENT memlab)
      set_property(GLOBAL APPEND PROPERTY ML_PLUGIN_INSTALL_LIST "${name}\t${target}-${ML_ARCH}\t${target}-${ML_ARCH}/${name}${suffix}")
    endif()
  endforeach()
endfunction()
