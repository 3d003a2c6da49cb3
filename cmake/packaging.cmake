# The packages of a release, made with CPack from the merged release bundle (every system,
# stripped) that tools/release-bundle lays out and names in MIRELINE_RELEASE_BUNDLE:
#   mireline_<version>_<arch>.deb  the bundle's part for this build's machine (amd64 from the
#                                  x86-64 build, arm64 from the aarch64 one) in /usr/lib/vst3,
#                                  and the LV2 bundle of that machine
#                                  (MIRELINE_RELEASE_LV2_BUNDLE) in /usr/lib/lv2, the folders
#                                  hosts scan system-wide, the factory presets' VST 3 files
#                                  (MIRELINE_RELEASE_VST3_PRESETS) in
#                                  /usr/share/vst3/presets/<vendor>/<plug-in>/, where hosts
#                                  look for them, with Debian's copyright file and
#                                  changelog (cmake/debian/) in /usr/share/doc/mireline;
#   mireline-<version>.zip         the whole bundle, for Windows and macOS users, the Audio
#                                  Unit component beside it (MIRELINE_RELEASE_COMPONENT; the
#                                  x86-64 build makes it), and the presets' files in
#                                  "VST3 Presets/<vendor>/<plug-in>/", the last folders of
#                                  their places on those systems.
# Each package is made of install components that a plain `cmake --install` leaves out.
# Another plug-in format joins the Debian package as one more component: an install rule
# with its own COMPONENT and EXCLUDE_FROM_ALL (DESTINATION lib/<folder>, under /usr), and
# its name appended to CPACK_MIRELINE_DEB_COMPONENTS below, before include(CPack);
# dpkg-shlibdeps then reads its modules too, and tests/check-packages.sh lists its files.

set(deb_architecture_of_x86_64 amd64)
set(deb_architecture_of_aarch64 arm64)
set(deb_architecture ${deb_architecture_of_${CMAKE_SYSTEM_PROCESSOR}})
if(NOT deb_architecture)
  message(FATAL_ERROR "no Debian package for the machine ${CMAKE_SYSTEM_PROCESSOR}")
endif()

# Debian packages carry code for their own machine only: the other systems' and machines'
# modules and the macOS description stay out, the Linux folder of this machine goes in.
set(dir_permissions DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
install(DIRECTORY ${MIRELINE_RELEASE_BUNDLE} DESTINATION lib/vst3 COMPONENT vst3 EXCLUDE_FROM_ALL
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ ${dir_permissions}
        REGEX "/Contents/[^/]+-(linux|win)$" EXCLUDE
        PATTERN MacOS EXCLUDE
        PATTERN Info.plist EXCLUDE
        PATTERN PkgInfo EXCLUDE)
install(DIRECTORY ${MIRELINE_RELEASE_BUNDLE}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux
        DESTINATION lib/vst3/mireline.vst3/Contents COMPONENT vst3 EXCLUDE_FROM_ALL
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ ${dir_permissions})
install(DIRECTORY ${MIRELINE_RELEASE_BUNDLE} DESTINATION . COMPONENT vst3_all_systems EXCLUDE_FROM_ALL
        USE_SOURCE_PERMISSIONS)

set(CPACK_MIRELINE_DEB_COMPONENTS vst3)
set(CPACK_MIRELINE_ZIP_COMPONENTS vst3_all_systems)
# The Audio Unit, for Logic Pro and GarageBand, beside the bundle in the zip only.
if(MIRELINE_RELEASE_COMPONENT)
  install(DIRECTORY ${MIRELINE_RELEASE_COMPONENT} DESTINATION . COMPONENT audio_unit EXCLUDE_FROM_ALL
          USE_SOURCE_PERMISSIONS)
  list(APPEND CPACK_MIRELINE_ZIP_COMPONENTS audio_unit)
endif()

set(MIRELINE_RELEASE_VST3_PRESETS "" CACHE PATH
    "The release's VST 3 presets folder, <vendor>/<plug-in>/*.vstpreset below it (tools/release-bundle sets it)")
if(MIRELINE_RELEASE_VST3_PRESETS)
  install(DIRECTORY ${MIRELINE_RELEASE_VST3_PRESETS}/ DESTINATION share/vst3/presets COMPONENT vst3_presets
          EXCLUDE_FROM_ALL FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ ${dir_permissions})
  install(DIRECTORY ${MIRELINE_RELEASE_VST3_PRESETS}/ DESTINATION "VST3 Presets" COMPONENT vst3_presets_zip
          EXCLUDE_FROM_ALL FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ ${dir_permissions})
  list(APPEND CPACK_MIRELINE_DEB_COMPONENTS vst3_presets)
  list(APPEND CPACK_MIRELINE_ZIP_COMPONENTS vst3_presets_zip)
endif()

if(MIRELINE_RELEASE_LV2_BUNDLE)
  install(DIRECTORY ${MIRELINE_RELEASE_LV2_BUNDLE} DESTINATION lib/lv2 COMPONENT lv2 EXCLUDE_FROM_ALL
          FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ ${dir_permissions})
  list(APPEND CPACK_MIRELINE_DEB_COMPONENTS lv2)
endif()

# Debian's documentation of the package: the machine-readable copyright file and the
# changelog of a native package, compressed without a name or time so that the same
# changelog gives the same bytes.
set(debian_changelog ${PROJECT_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
execute_process(COMMAND gzip -9 --no-name --stdout ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
                OUTPUT_FILE ${debian_changelog} COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${debian_changelog} DESTINATION share/doc/mireline
        COMPONENT debian_doc EXCLUDE_FROM_ALL PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CPACK_MIRELINE_DEB_COMPONENTS debian_doc)

set(CPACK_PACKAGE_NAME mireline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Sarovent")
set(CPACK_PACKAGE_CONTACT "Sarovent <support@sarovent.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.sarovent.example")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mono phaser audio effect (VST 3 and LV2 plug-in)")
set(CPACK_PACKAGE_DESCRIPTION "\
Mireline is a mono phaser: four first-order all-pass stages, swept by a sine
LFO and summed with the dry signal, carve moving notches into the spectrum.
Three automatable parameters: modulation rate (0.01 to 20 Hz), modulation
amount (0 to 4 octaves) and center frequency (20 to 20000 Hz). It has no
editor of its own; hosts show their generic parameter panel. The VST 3 and the
LV2 plug-in give the same output for the same input and settings.")
set(CPACK_GENERATOR DEB ZIP)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME "mireline_${PROJECT_VERSION}_${deb_architecture}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries and symbol versions the modules need; for the VST 3
# and the LV2 module that is libc6 alone (libm is part of it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_ARCHIVE_FILE_NAME "mireline-${PROJECT_VERSION}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

# Which components each generator packs, and where.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging-generators.cmake)
include(CPack)
