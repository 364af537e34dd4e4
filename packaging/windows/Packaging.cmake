# The Windows packages (zip and MSI) from tavrik.exe:
#   cmake --build --preset windows --target windows-packages
# writes build-windows/packages/tavrik-<version>-windows-x64.{zip,msi}.
add_custom_target(windows-packages
  COMMAND ${CMAKE_SOURCE_DIR}/packaging/windows/make-packages.sh
    $<TARGET_FILE:tavrik> ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/packages
  DEPENDS tavrik
  COMMENT "Packaging tavrik.exe as zip and MSI"
  VERBATIM)
