# Hardening as Debian builds it (dpkg-buildflags with hardening=+all):
# fortified C library calls, stack protector and stack clash protection,
# control-flow protection, position-independent executables, and a
# read-only relocation table bound at start-up (full RELRO with BIND_NOW).
#
# wordrows_harden(<target>...) adds what the compiler and the linker accept
# to each target. ELF platforms only: MinGW's PE linker knows no RELRO, and
# its fortified calls would need libssp.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(WORDROWS_HARDENING "Build with the hardening flags Debian uses" ON)

function(wordrows_harden)
  if(NOT WORDROWS_HARDENING OR WIN32 OR NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    return()
  endif()

  set(compile_options)
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "WORDROWS_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND compile_options ${flag})
    endif()
  endforeach()
  set(link_options)
  foreach(flag -Wl,-z,relro -Wl,-z,now)
    string(MAKE_C_IDENTIFIER "WORDROWS_HAS${flag}" var)
    check_linker_flag(CXX ${flag} ${var})
    if(${var})
      list(APPEND link_options ${flag})
    endif()
  endforeach()
  check_pie_supported(LANGUAGES CXX)

  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${compile_options}
      # The fortified calls need the optimiser; a distribution's own
      # _FORTIFY_SOURCE default is replaced, not redefined.
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${link_options})
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
      # A library linked only into executables is compiled as they are:
      # -fPIE, not the -fPIC of POSITION_INDEPENDENT_CODE, which makes every
      # function interposable and so keeps the kernels from being inlined.
      target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
  endforeach()
endfunction()
