# Compiler warnings of our own code, in one place. Every compiled target
# defined in this tree links ml_warnings (ml_apply_warnings at the end of the
# top-level CMakeLists.txt), plug-in code links ml_plugin_warnings as well;
# third-party subprojects (GoogleTest, Google Benchmark) are left alone.
option(ML_WERROR "Treat warnings in our own code as errors (on in the presets the test command builds)" OFF)

add_library(ml_warnings INTERFACE)
target_compile_options(ml_warnings INTERFACE -Wall -Wextra -Wshadow $<$<BOOL:${ML_WERROR}>:-Werror>)

# Plug-in code is plain C-style C++ and held to more.
add_library(ml_plugin_warnings INTERFACE)
target_compile_options(ml_plugin_warnings INTERFACE -Wpedantic -Wconversion)

# Links ml_warnings into every compiled target of DIR and of its
# subdirectories inside this tree, so that a new target gets them too.
function(ml_apply_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${target} PRIVATE ml_warnings)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${subdir}" NORMALIZE ours)
    if(ours)
      ml_apply_warnings(${subdir})
    endif()
  endforeach()
endfunction()
