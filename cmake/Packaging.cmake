# pkg-config file and CMake package configuration for liborvex-ui-util.
include(CMakePackageConfigHelpers)

# What a consumer gets from the installed tree, wherever its prefix lies:
#  - the library finds the platform layer (its DT_NEEDED) beside itself, by
#    a run path of $ORIGIN, so no LD_LIBRARY_PATH is needed (the dynamic
#    loader ignores $ORIGIN in set-user-id programs: those belong in the
#    system's own library folders);
#  - a program links the library and the platform layer, whose headers
#    (the tree's root, the hooks, the target's password entry) the
#    library's interface uses: orvex::orvex-ui-util brings
#    orvex::orvex-platform with it, and the pkg-config files name both.
set_target_properties(orvex-ui-util PROPERTIES INSTALL_RPATH "$ORIGIN")
target_link_libraries(orvex-ui-util INTERFACE orvex-platform)

# The .pc files find their prefix from where they lie, so the installed
# tree can move.  They carry the run path of the library's folder, so a
# program built with them starts from any prefix; an install without run
# paths (CMAKE_SKIP_INSTALL_RPATH, as the Debian packages build it: the
# libraries are in the system's folders) gives none to its programs either.
# Two names: the library's file name, and the CMake package's.
if(CMAKE_SKIP_INSTALL_RPATH)
  set(ORVEX_PC_RPATH "")
else()
  set(ORVEX_PC_RPATH "-Wl,-rpath,\${libdir} ")
endif()
file(RELATIVE_PATH ORVEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ORVEX_PC_TO_PREFIX "${ORVEX_PC_TO_PREFIX}")
foreach(ORVEX_PC_NAME liborvex-ui-util orvex-ui-util)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/liborvex-ui-util.pc.in
                 ${PROJECT_BINARY_DIR}/${ORVEX_PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${ORVEX_PC_NAME}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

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
