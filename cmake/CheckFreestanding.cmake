cmake_minimum_required(VERSION 3.20)
# Fails unless the objects of the files shared with DOS, taken together,
# leave exactly these calls undefined: the system's calls of file_io.hpp
# and the entry's hooks of entry.hpp, each called, and of the C library
# and the compiler's run-time no more than the four memory functions every
# build gives and the 64-bit division helpers of a 32-bit target (the DOS
# build has its own, dos/arithmetic.cpp). Run with -P, NM (the nm to use)
# and OBJECTS (the object files, parted by |) set.
set(system_calls
    # file_io.hpp
    open_input open_output read_some input_ready write_all close_output write_message
    # entry.hpp: each system's and each build's hooks
    column_count_text prepare_conversion convert end_run)
set(runtime_calls memcpy memmove memset memcmp __udivdi3 __umoddi3 __udivmoddi4
    __aeabi_uldivmod _GLOBAL_OFFSET_TABLE_)

# The names an nm listing gives, demangled, one a line: `nm <flag> -C`.
function(symbols_of object flag out)
  execute_process(COMMAND ${NM} ${flag} -C ${object} OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(flag STREQUAL "-u")
      string(REGEX REPLACE "^ *U +" "" name "${line}")
    else()
      string(REGEX REPLACE "^[0-9a-fA-F]* +[A-Za-z] +" "" name "${line}")
    endif()
    if(NOT name STREQUAL "")
      list(APPEND names "${name}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
set(defined "")
foreach(object IN LISTS OBJECTS)
  symbols_of(${object} --defined-only names)
  list(APPEND defined ${names})
endforeach()

set(bad "")
set(called "")
foreach(object IN LISTS OBJECTS)
  get_filename_component(file ${object} NAME)
  symbols_of(${object} -u names)
  foreach(name IN LISTS names)
    # A call from one shared file to another stays inside wordrows.com.
    if(name IN_LIST defined OR name IN_LIST runtime_calls)
      continue()
    endif()
    string(REGEX REPLACE "\\(.*" "" bare "${name}")
    if(bare IN_LIST system_calls AND NOT bare STREQUAL name)
      list(APPEND called ${bare})
    else()
      list(APPEND bad "${file}: ${name}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "Files shared with the DOS build call what wordrows.com does not have "
          "(of a system they may call only file_io.hpp and entry.hpp's hooks):\n  ${text}")
endif()
set(unused "")
foreach(name IN LISTS system_calls)
  if(NOT name IN_LIST called)
    list(APPEND unused ${name})
  endif()
endforeach()
if(unused)
  list(JOIN unused " " text)
  message(FATAL_ERROR "cmake/CheckFreestanding.cmake lists system calls the files shared with "
          "the DOS build no longer make: ${text}")
endif()
