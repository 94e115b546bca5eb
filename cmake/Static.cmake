# -DWORDROWS_STATIC=ON links the command statically: one file that needs
# nothing at run time (no loader, no shared library), for the release
# tarball, `cpack -G TGZ` (cmake/CPackGenerators.cmake). It works with the
# native compiler and with each Linux cross toolchain file in cmake/. The
# default build, the .deb and the RPM stay dynamic, as distributions want.
#
# Why a static glibc is safe here: the command calls only system calls'
# wrappers (open, read, write, poll, fstat, sched_getaffinity, ...), threads
# and getenv. Nothing asks for what a static glibc would have to load at run
# time: no user, group or host lookups (NSS), no locale or iconv module, no
# dlopen. The linker warns of any such call in a static link, and
# --fatal-warnings makes that warning an error, so the build cannot pick one
# up unnoticed.
#
# Plain -static, not -static-pie: a static-pie keeps a dynamic section and
# relocates itself at every start, and Debian has no static-pie start file
# for armhf. The code then sits at a fixed address; the stack, the heap and
# the threads' stacks are still placed at random, and the rest of the
# hardening (cmake/Hardening.cmake) stays: the objects are the same as in
# the dynamic build, and glibc applies the read-only relocations (RELRO)
# of a static program too.
option(WORDROWS_STATIC "Link the command statically, for a tarball that runs on any Linux" OFF)

# wordrows_link_static(<target>): links the executable <target> statically.
function(wordrows_link_static target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "WORDROWS_STATIC is for Linux builds")
  endif()
  # Linked as a fixed-address program, compiled as before.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  target_link_options(${target} PRIVATE -static -Wl,--fatal-warnings)
endfunction()
