# wordrows_news_to_changelog(<news> <out> <version> <maintainer>)
#
# Writes NEWS as a Debian changelog, the form dpkg and lintian read in
# usr/share/doc/<package>/changelog.gz of a native package. An entry of NEWS
# is a heading "wordrows <version> (<yyyy-mm-dd>)" followed by lines that
# are indented by two spaces or blank; the newest entry comes first and
# must be the version being built.

# The day of the week of a Gregorian date, as its English abbreviation
# (Sakamoto's method).
function(wordrows_weekday year month day out)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR weekday "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${weekday} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(wordrows_news_to_changelog news out version maintainer)
  file(STRINGS ${news} lines)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(text "")
  set(trailer "")
  set(first "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^wordrows ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
      set(entry_version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(day2 ${CMAKE_MATCH_4})
      # Leading zeros would make math() read octal.
      string(REGEX REPLACE "^0" "" month ${CMAKE_MATCH_3})
      string(REGEX REPLACE "^0" "" day ${day2})
      if(first STREQUAL "")
        set(first ${entry_version})
      endif()
      wordrows_weekday(${year} ${month} ${day} weekday)
      math(EXPR index "${month} - 1")
      list(GET months ${index} month_name)
      string(APPEND text "${trailer}wordrows (${entry_version}) unstable; urgency=medium\n")
      set(trailer "\n -- ${maintainer}  ${weekday}, ${day2} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(line STREQUAL "" OR line MATCHES "^  ")
      if(first STREQUAL "")
        message(FATAL_ERROR "${news}: text before the first entry: ${line}")
      endif()
      if(NOT line STREQUAL "" OR NOT text MATCHES "\n\n$")
        string(APPEND text "${line}\n")
      endif()
    else()
      message(FATAL_ERROR "${news}: neither an entry heading nor indented: ${line}")
    endif()
  endforeach()
  if(NOT first STREQUAL version)
    message(FATAL_ERROR "${news}: the newest entry is for ${first}, not for ${version}")
  endif()
  # Blank lines at the end of an entry go: the trailer comes right after
  # its last line, one blank line between.
  string(REGEX REPLACE "\n+ -- " "\n\n -- " text "${text}${trailer}")
  string(REGEX REPLACE "\n+$" "\n" text "${text}")
  file(WRITE ${out} "${text}")
endfunction()
