# Install and export rules. `cmake --install build --prefix P` gives
#   P/bin/qorv                      the command line (cli/CMakeLists.txt)
#   P/lib/libQorvJni.so             the JNI library, for java.library.path
#   P/share/java/qorv.jar           the Java package, with libQorvJni.so bundled (java/CMakeLists.txt)
#   P/include/qorv/...              the request headers and what they include, same relative paths,
#                                   and the generated qorv/version.h
#   P/lib/libqorv_core.a            the core library, and its package config in P/lib/cmake/Qorv:
#                                   find_package(Qorv) then target_link_libraries(... Qorv::core)
include(CMakePackageConfigHelpers)

foreach(header ${QORV_PUBLIC_HEADERS})
  # src/<folder>/<name>.h goes to include/qorv/<folder>/<name>.h
  string(REGEX REPLACE "^src/" "" relative ${header})
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorv/${folder} COMPONENT development)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/include/qorv/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qorv/qorv COMPONENT development)

install(TARGETS qorv_core EXPORT QorvTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT QorvTargets NAMESPACE Qorv::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Qorv COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QorvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QorvConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Qorv)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QorvConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QorvConfig.cmake ${PROJECT_BINARY_DIR}/QorvConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Qorv COMPONENT development)

if(TARGET QorvJni)
  install(TARGETS QorvJni LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
endif()
