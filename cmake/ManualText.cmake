# cmake -DGROFF=<groff> -DPAGE=<page.1> -DTEXT=<out> -P ManualText.cmake
#
# Writes the manual page as plain text for a reader without man: ASCII with
# no bold or underline made by overstriking (grotty -c -b -o -u), 78
# columns, every line ended by CR LF. groff puts no time of its own in it.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR text STREQUAL "")
  message(FATAL_ERROR "groff could not set ${PAGE} (status ${status}): ${errors}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
