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
  # With SOURCE_DATE_EPOCH set, rpmbuild takes it as the build time and as
  # the latest time of the files, and names no build host, so the bytes do
  # not depend on when or where the package is made.
  string(APPEND CPACK_RPM_SPEC_MORE_DEFINE
         "\n%define use_source_date_epoch_as_buildtime 1"
         "\n%define clamp_mtime_to_source_date_epoch 1"
         "\n%define _buildhost reproducible")
endif()
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified tarball)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
