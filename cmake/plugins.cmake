# Compile and link settings of plug-in code, and the function that builds
# one deliverable for each of its targets.

# The operation order of every formula is fixed: no fast-math, no contraction
# into fused multiply-adds, no exceptions or RTTI, only mexFunction exported.
set(ML_PLUGIN_COMPILE_OPTIONS
  -O2 -fno-fast-math -ffp-contract=off -fno-exceptions -fno-rtti
  -fvisibility=hidden -fvisibility-inlines-hidden -Wall -Wextra)

set(ML_TARGETS win32 win64 maci64)
set(ML_TARGET_DEFINE_win32 ML_TARGET=ML_TARGET_WIN32)
set(ML_TARGET_DEFINE_win64 ML_TARGET=ML_TARGET_WIN64)
set(ML_TARGET_DEFINE_maci64 ML_TARGET=ML_TARGET_MACI64)

# Every symbol resolved at link time, except in a clang sanitizer build:
# there the executable that loads the plug-in supplies the runtime.
set(ML_PLUGIN_NO_UNDEFINED -Wl,-z,defs)
if(ML_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ML_PLUGIN_NO_UNDEFINED "")
endif()

# Lines "name<TAB>target<TAB>file" of every plug-in this build makes.
set_property(GLOBAL PROPERTY ML_PLUGIN_LIST "")

# ml_deliverable(NAME SOURCE TARGETS...): NAME is the deliverable's name,
# SOURCE its component file under components/, TARGETS a subset of
# win32 win64 maci64. A 32-bit build makes only the win32 variant.
function(ml_deliverable name source)
  set(targets ${ARGN})
  if(ML_ARCH STREQUAL "i386")
    list(FILTER targets INCLUDE REGEX "^win32$")
  endif()
  get_filename_component(component_dir ${CMAKE_SOURCE_DIR}/components/${source} DIRECTORY)
  foreach(target IN LISTS targets)
    set(lib ${name}__${target})
    add_library(${lib} MODULE
      ${CMAKE_SOURCE_DIR}/plugins/${name}.cpp
      ${CMAKE_SOURCE_DIR}/components/${source}
      $<TARGET_OBJECTS:ml_runtime>)
    target_include_directories(${lib} PRIVATE ${CMAKE_SOURCE_DIR}/runtime ${component_dir})
    target_compile_definitions(${lib} PRIVATE ${ML_TARGET_DEFINE_${target}})
    target_compile_options(${lib} PRIVATE ${ML_PLUGIN_COMPILE_OPTIONS})
    target_link_libraries(${lib} PRIVATE ne_mli physmod_foundation_util m)
    target_link_options(${lib} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugins/exports.map
      -Wl,--as-needed ${ML_PLUGIN_NO_UNDEFINED} -static-libgcc)
    set(dir ${CMAKE_BINARY_DIR}/plugins/${target}-${ML_ARCH})
    set_target_properties(${lib} PROPERTIES
      OUTPUT_NAME ${name} PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${dir}
      BUILD_RPATH "$ORIGIN/../../lib")
    add_dependencies(ml_plugins ${lib})
    set_property(GLOBAL APPEND PROPERTY ML_PLUGIN_LIST "${name}\t${target}-${ML_ARCH}\t${dir}/${name}.so")
  endforeach()
endfunction()
