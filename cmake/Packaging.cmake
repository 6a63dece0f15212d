# pkg-config file and CMake package configuration for liborvex-ui-util.
include(CMakePackageConfigHelpers)

# The .pc file finds its prefix from where it lies, so the installed tree
# can move.
file(RELATIVE_PATH ORVEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVEX_PC_TO_PREFIX "${ORVEX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/liborvex-ui-util.pc.in
               ${PROJECT_BINARY_DIR}/liborvex-ui-util.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/liborvex-ui-util.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT orvex-ui-util-targets NAMESPACE orvex::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvex-ui-util)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvex-ui-util-config.cmake.in
  ${PROJECT_BINARY_DIR}/orvex-ui-util-config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvex-ui-util)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvex-ui-util-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvex-ui-util-config.cmake
              ${PROJECT_BINARY_DIR}/orvex-ui-util-config-version.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orvex-ui-util)
