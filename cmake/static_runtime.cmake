# The C++ runtime linked statically into memlab and into the stand-in host
# libraries: libstdc++.so and libgcc_s.so are then loaded by no memlab
# command (a commandless run starts about 1 ms sooner). Each of those files
# holds a private copy of the runtime's code, hidden from the others; what
# passes between them (strings, containers, exceptions) has one layout, as
# all are built by one compiler, and is allocated and freed through malloc.
# Not under the sanitizers, whose runtimes expect the shared libraries, and
# only for x86-64 Linux, where the static archives are part of g++.
function(ml_static_cxx_runtime target)
  if(ML_PLATFORM STREQUAL "linux" AND ML_ARCH STREQUAL "x86_64" AND NOT ML_SANITIZE AND NOT ML_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    get_target_property(_ml_type ${target} TYPE)
    if(NOT _ml_type STREQUAL "EXECUTABLE")
      # A library exports its own interface, not the runtime's symbols.
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a)
    endif()
  endif()
endfunction()
