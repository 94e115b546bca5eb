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

# Reads a NEWS entry heading "wordrows <version> (<yyyy-mm-dd>)" in <line>:
# sets <prefix>_version, _year, _month_name, _day2 (two digits) and
# _weekday, or <prefix>_version to "" when the line is no heading.
function(wordrows_news_heading line prefix)
  set(${prefix}_version "" PARENT_SCOPE)
  if(NOT line MATCHES "^wordrows ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
    return()
  endif()
  set(version ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_2})
  set(day2 ${CMAKE_MATCH_4})
  # Leading zeros would make math() read octal.
  string(REGEX REPLACE "^0" "" month ${CMAKE_MATCH_3})
  string(REGEX REPLACE "^0" "" day ${day2})
  wordrows_weekday(${year} ${month} ${day} weekday)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET months ${index} month_name)
  set(${prefix}_version ${version} PARENT_SCOPE)
  set(${prefix}_year ${year} PARENT_SCOPE)
  set(${prefix}_month_name ${month_name} PARENT_SCOPE)
  set(${prefix}_day2 ${day2} PARENT_SCOPE)
  set(${prefix}_weekday ${weekday} PARENT_SCOPE)
endfunction()

function(wordrows_news_to_changelog news out version maintainer)
  file(STRINGS ${news} lines)
  set(text "")
  set(trailer "")
  set(first "")
  foreach(line IN LISTS lines)
    wordrows_news_heading("${line}" entry)
    if(NOT entry_version STREQUAL "")
      if(first STREQUAL "")
        set(first ${entry_version})
      endif()
      string(APPEND text "${trailer}wordrows (${entry_version}) unstable; urgency=medium\n")
      set(trailer "\n -- ${maintainer}  ${entry_weekday}, ${entry_day2} ${entry_month_name} ${entry_year} 00:00:00 +0000\n\n")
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

# wordrows_news_to_rpm_changelog(<news> <out> <release> <maintainer>)
#
# Writes NEWS as the entries of an RPM %changelog: each heading becomes
# "* <Day> <Mon> <dd> <yyyy> <maintainer> - <version>-<release>", each item
# "  * text" a line "- text", and its indented continuation lines keep two
# spaces.
function(wordrows_news_to_rpm_changelog news out release maintainer)
  file(STRINGS ${news} lines)
  set(text "")
  foreach(line IN LISTS lines)
    wordrows_news_heading("${line}" entry)
    if(NOT entry_version STREQUAL "")
      if(NOT text STREQUAL "")
        string(APPEND text "\n")
      endif()
      string(APPEND text "* ${entry_weekday} ${entry_month_name} ${entry_day2} ${entry_year} ${maintainer} - ${entry_version}-${release}\n")
    elseif(line MATCHES "^  \\* (.*)$")
      string(APPEND text "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)$")
      string(APPEND text "  ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${news}: neither an entry heading nor an item: ${line}")
    endif()
  endforeach()
  file(WRITE ${out} "${text}")
endfunction()
