# What the packages carry beside the command: the manual, the license and
# the release notes, laid out as each platform expects them.
#
# Debian (and any Unix install): the manual, and NEWS as a Debian changelog,
# gzipped with -n so the bytes do not depend on the build time; the license
# as a machine-readable copyright file in share/doc/wordrows. RPM: the same
# manual, the license as share/licenses/wordrows/LICENSE, NEWS as it is in
# share/doc/wordrows and as the package's %changelog; the component "rpm"
# holds those and is installed only into the RPM (cmake/CPackGenerators.cmake
# picks the components). The tarball of the static build: the manual, and
# README.md, LICENSE and NEWS as they are in share/doc/wordrows (the
# component "tarball", installed only into the tarball). Windows: a short
# page for Windows users, the manual as plain text, the license and the
# notes, as text files with CR LF beside wordrows.exe.

# wordrows_crlf_text(<source> <name> <destination>): writes the text file
# <source> of the tree as doc/<name> with CR LF line ends, and installs it
# into <destination>.
function(wordrows_crlf_text source name destination)
  file(READ ${PROJECT_SOURCE_DIR}/${source} content)
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${PROJECT_BINARY_DIR}/doc/${name} "${content}")
  install(FILES ${PROJECT_BINARY_DIR}/doc/${name} DESTINATION ${destination})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${source})
endfunction()

# DOS: the license and a short page for DOS users as 8.3 text files with
# CR LF beside WORDROWS.COM, in wordrows-<version>-dos.zip.
if(WORDROWS_DOS)
  wordrows_crlf_text(LICENSE LICENSE.TXT .)
  wordrows_crlf_text(src/dos/README.TXT README.TXT .)
  return()
endif()

if(WIN32)
  wordrows_crlf_text(packaging/windows/README.TXT README.txt ${CMAKE_INSTALL_BINDIR})
  wordrows_crlf_text(LICENSE LICENSE.txt ${CMAKE_INSTALL_BINDIR})
  wordrows_crlf_text(NEWS NEWS.txt ${CMAKE_INSTALL_BINDIR})
  # The manual as groff sets it for a terminal, in plain ASCII.
  find_program(WORDROWS_GROFF groff REQUIRED)
  set(manual ${PROJECT_BINARY_DIR}/doc/MANUAL.txt)
  add_custom_command(
    OUTPUT ${manual}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${WORDROWS_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/wordrows.1
            -DTEXT=${manual} -P ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/wordrows.1 ${PROJECT_SOURCE_DIR}/cmake/ManualText.cmake
    COMMENT "Setting the manual as plain text"
    VERBATIM)
  add_custom_target(wordrows_manual_text ALL DEPENDS ${manual})
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_BINDIR})
  return()
endif()

include(NewsToChangelog)
set(docs ${PROJECT_BINARY_DIR}/doc)
set(changelog ${docs}/changelog.txt)
wordrows_news_to_changelog(${PROJECT_SOURCE_DIR}/NEWS ${changelog} ${PROJECT_VERSION}
                           "${WORDROWS_MAINTAINER}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS)

find_program(WORDROWS_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${docs}/wordrows.1.gz ${docs}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/wordrows.1 ${docs}/wordrows.1
  COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${docs}/changelog
  COMMAND ${WORDROWS_GZIP} -9nf ${docs}/wordrows.1 ${docs}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/man/wordrows.1 ${changelog}
  COMMENT "Compressing the manual and the changelog"
  VERBATIM)
add_custom_target(wordrows_docs ALL DEPENDS ${docs}/wordrows.1.gz ${docs}/changelog.gz)

# The copyright file in the machine-readable format: the license text as a
# paragraph, each line indented by one space and a blank line written " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
string(REGEX REPLACE "\n" "\n " license "${license}")
set(WORDROWS_LICENSE_PARAGRAPH " ${license}")
configure_file(cmake/copyright.in ${docs}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

install(FILES ${docs}/wordrows.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${docs}/copyright ${docs}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian)

# The RPM's release number: its builds of one version.
set(WORDROWS_RPM_RELEASE 1)
wordrows_news_to_rpm_changelog(${PROJECT_SOURCE_DIR}/NEWS ${docs}/rpm-changelog
                               ${WORDROWS_RPM_RELEASE} "${WORDROWS_MAINTAINER}")
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}
        COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT rpm EXCLUDE_FROM_ALL)
install(FILES README.md LICENSE NEWS DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT tarball EXCLUDE_FROM_ALL)
