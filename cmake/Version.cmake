# The revision is stamped at build time, not configure time, so that a new
# commit shows up without re-running CMake.
set(TAVRIK_VERSION_CPP "${CMAKE_BINARY_DIR}/generated/version_stamp.cpp")
add_custom_target(tavrik_version_stamp
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DOUTPUT=${TAVRIK_VERSION_CPP}
    -DVERSION_INFO=${TAVRIK_VERSION_INFO}
    -P ${CMAKE_SOURCE_DIR}/cmake/StampVersion.cmake
  BYPRODUCTS ${TAVRIK_VERSION_CPP}
  COMMENT "Stamping version")
