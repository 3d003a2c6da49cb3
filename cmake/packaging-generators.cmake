# Read by cpack once per generator (packaging.cmake sets the lists): the Debian package
# installs under /usr, the zip holds the bundle at its top.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL ${CPACK_MIRELINE_DEB_COMPONENTS})
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL ${CPACK_MIRELINE_ZIP_COMPONENTS})
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
