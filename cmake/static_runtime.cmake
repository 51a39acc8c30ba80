# The C++ runtime linked statically into memlab and into the stand-in host
# libraries: libstdc++.so and libgcc_s.so are then loaded by no memlab
# command (each run starts about 1 ms sooner). Each of those files holds a
# private copy of the runtime's code, hidden from the others; what passes
# between them (strings and containers, never an exception) has one layout,
# as one compiler builds them all, and is allocated and freed through
# malloc. Only for x86-64 Linux, where g++ has the static archives, and not
# under the sanitizers (ML_SANITIZE, the fuzzer's, or -fsanitize in the
# flags, as the thread sanitizer's preset gives it), whose runtimes expect
# the shared libraries.
function(ml_static_cxx_runtime target)
  if(ML_PLATFORM STREQUAL "linux" AND ML_ARCH STREQUAL "x86_64" AND NOT ML_SANITIZE AND NOT ML_FUZZ
     AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    get_target_property(_ml_type ${target} TYPE)
    if(NOT _ml_type STREQUAL "EXECUTABLE")
      # A library exports its own interface, not the runtime's symbols.
      target_link_options(${target} PRIVATE -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a)
    endif()
  endif()
endfunction()
