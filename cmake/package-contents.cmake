# Read by cpack for each package it makes: which of the installed components go into it. The .deb
# has Debian's copyright file and changelog in place of the plain license.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL program debian)
else()
  set(CPACK_COMPONENTS_ALL program license)
endif()
# An archive unpacks into a folder of its own name.
if(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
