# Hardened build of the extension modules, the way distributions build them:
# stack protector, fortified libc calls, immediate binding with a read-only
# relocation segment, and control-flow protection (CET notes). Each flag is
# added only where the compiler or linker accepts it.
#
# VADID_FUZZ builds the modules for coverage-guided fuzzing with clang:
# instrumented for libFuzzer (the fuzzing engine comes with the harness) and
# AddressSanitizer.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

option(VADID_HARDEN "Build with stack protector, _FORTIFY_SOURCE, -z now/relro and CET" ON)
option(VADID_FUZZ "Build for coverage-guided fuzzing (clang: fuzzer-no-link, address)" OFF)

if(VADID_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VADID_FUZZ needs clang (CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -UNDEBUG)
  add_link_options(-fsanitize=fuzzer-no-link,address)
endif()

if(NOT VADID_HARDEN)
  return()
endif()

function(vadid_compile_flag flag var)
  check_cxx_compiler_flag("${flag}" ${var})
  if(${var})
    add_compile_options("${flag}")
  endif()
endfunction()

function(vadid_link_flag flag var)
  check_linker_flag(CXX "${flag}" ${var})
  if(${var})
    add_link_options("${flag}")
  endif()
endfunction()

vadid_compile_flag(-fstack-protector-strong VADID_HAVE_STACK_PROTECTOR)
# Indirect-branch tracking and shadow-stack notes (x86 only).
vadid_compile_flag(-fcf-protection=full VADID_HAVE_CF_PROTECTION)
vadid_link_flag("LINKER:-z,relro" VADID_HAVE_RELRO)
vadid_link_flag("LINKER:-z,now" VADID_HAVE_BIND_NOW)

# _FORTIFY_SOURCE works only with optimisation, and the sanitizers check the
# same calls themselves. A level given by the user or predefined by the
# compiler (as some distributions' compilers do) is left alone.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _vadid_config)
set(_vadid_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_vadid_config}}")
if(_vadid_flags MATCHES "(^| )-O([1-3sz]|fast)?( |$)" AND NOT _vadid_flags MATCHES "_FORTIFY_SOURCE"
   AND NOT VADID_SANITIZE AND NOT VADID_FUZZ)
  set(CMAKE_REQUIRED_FLAGS "${_vadid_flags}")
  check_cxx_source_compiles("
    #ifdef _FORTIFY_SOURCE
    #error predefined
    #endif
    int main() { return 0; }" VADID_FORTIFY_FREE)
  unset(CMAKE_REQUIRED_FLAGS)
  if(VADID_FORTIFY_FREE)
    # glibc takes level 3 where the compiler has __builtin_dynamic_object_size
    # and falls back to 2 otherwise.
    add_compile_definitions(_FORTIFY_SOURCE=3)
  endif()
endif()
