# KLU and the SuiteSparse pieces it needs, linked from their static archives
# where the system has them (Debian's libsuitesparse-dev does): memlab then
# maps five shared objects fewer at every start, whatever the command. The
# SUNDIALS package names the shared files; this points its KLU target at the
# archives beside them, in the order they depend on each other.
if(TARGET SUNDIALS::KLU)
  get_target_property(_ml_klu_libs SUNDIALS::KLU INTERFACE_LINK_LIBRARIES)
  set(_ml_klu_static "")
  foreach(_ml_lib IN LISTS _ml_klu_libs)
    string(REGEX REPLACE "\\.so$" ".a" _ml_archive "${_ml_lib}")
    if(_ml_archive STREQUAL _ml_lib OR NOT EXISTS "${_ml_archive}")
      set(_ml_klu_static "")
      break()
    endif()
    list(APPEND _ml_klu_static "${_ml_archive}")
  endforeach()
  if(_ml_klu_static)
    # Executables only: the archives are built for position-independent
    # executables, not for shared objects (the Python module keeps the
    # shared files).
    set(_ml_exe "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
    set_target_properties(SUNDIALS::KLU PROPERTIES INTERFACE_LINK_LIBRARIES
      "$<${_ml_exe}:${_ml_klu_static};m>;$<$<NOT:${_ml_exe}>:${_ml_klu_libs}>")
    message(STATUS "KLU linked statically into executables: ${_ml_klu_static}")
  else()
    message(STATUS "KLU linked as the SUNDIALS package names it (no static archives beside ${_ml_klu_libs})")
  endif()
endif()
