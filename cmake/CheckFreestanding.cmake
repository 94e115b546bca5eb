cmake_minimum_required(VERSION 3.20)
# Fails when an object of the files shared with DOS calls what a
# freestanding build does not have: a C library function other than the
# four memory functions every build gives, the C++ library, operator new or
# delete, or the run-time's exception and guard support. The compiler's
# 64-bit division helpers of a 32-bit target are allowed: the DOS build
# has its own (dos/arithmetic.cpp). Run with -P, NM (the nm to use) and
# OBJECTS (the object files, parted by |) set.
set(allowed memcpy memmove memset memcmp __udivdi3 __umoddi3 __udivmoddi4 __aeabi_uldivmod
    _GLOBAL_OFFSET_TABLE_)
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
set(bad "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -u -C ${object} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(line IN LISTS symbols)
    string(REGEX REPLACE "^ *U +" "" name "${line}")
    if(name STREQUAL "" OR name IN_LIST allowed)
      continue()
    endif()
    # The project's own functions are C++ (demangled with their
    # parameters); C names, std::, operators and __ names are not its own.
    if(NOT name MATCHES "\\(" OR name MATCHES "^(std::|operator |__)")
      get_filename_component(file ${object} NAME)
      list(APPEND bad "${file}: ${name}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "Files shared with the DOS build call what DOS does not have:\n  ${text}")
endif()
