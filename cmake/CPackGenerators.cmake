# Read by cpack for each generator. The RPM takes the command and the
# manual (the unnamed component) and the RPM's own license and notes, not
# the Debian copyright file and changelog; it installs at fixed paths, as
# a distribution's packages do. The tarball takes the command, the manual
# and the README, license and notes as they are (the component "tarball"),
# not the Debian copyright file and changelog.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_RPM_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified rpm)
  set(CPACK_PACKAGE_RELOCATABLE OFF)
endif()
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified tarball)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
