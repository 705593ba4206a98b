# Packages: cpack in the build folder makes a .deb, an .rpm and a .tar.gz of what cmake --install
# installs (a .zip on Windows).
set(CPACK_PACKAGE_NAME sequence-lister)
set(CPACK_PACKAGE_VENDOR "sequence-lister maintainers")
set(CPACK_PACKAGE_CONTACT
    "sequence-lister maintainers <maintainers@users.noreply.c-seed-507ee18e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "lists the binary strings whose every prefix keeps ones and zeros within a bound")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "sequence-lister asks for a length n (1 to 30) and a maximum imbalance, and"
  "lists every string of n binary digits in which, at every prefix, the numbers"
  "of ones and zeros differ by at most that maximum, in increasing binary order,"
  "with their count and the time the listing took.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# One package from each generator, of the components that cmake/package-contents.cmake picks.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package-contents.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB RPM TGZ)
  # Debian's and Red Hat's tools want the page compressed, and reproducibly: no time stamp.
  # The .deb carries the license as Debian's machine-readable copyright file, with a changelog.
  find_program(GZIP_PROGRAM gzip REQUIRED)
  function(sequence_lister_gzip source target)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${target})
    string(REGEX REPLACE "[.]gz$" "" copy ${output})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${copy}
      COMMAND ${GZIP_PROGRAM} -9 -n -f ${copy}
      DEPENDS ${source} VERBATIM)
  endfunction()
  sequence_lister_gzip(doc/sequence-lister.1 sequence-lister.1.gz)
  sequence_lister_gzip(doc/debian/changelog changelog.gz)
  add_custom_target(compressed_documents ALL
                    DEPENDS sequence-lister.1.gz changelog.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/sequence-lister.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

  # DEP-5 license text: each line indented one blank, each empty line a lone dot.
  file(READ LICENSE license_text)
  string(STRIP "${license_text}" license_text)
  string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text " ${license_text}")
  configure_file(doc/debian/copyright.in copyright @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/Engineering)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(rpm_prefix /usr)  # where cpack has an .rpm install
set(CPACK_RPM_USER_FILELIST "%license ${rpm_prefix}/${CMAKE_INSTALL_DOCDIR}/LICENSE")
# The man page directories belong to the system, as /usr/bin does, and so do the build-id links.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
     ${rpm_prefix}/${CMAKE_INSTALL_MANDIR} ${rpm_prefix}/${CMAKE_INSTALL_MANDIR}/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")

include(CPack)
