# tavrik_module(<folder> SOURCES <file>... [DEPENDS <library>...]
#               [TESTS <file>... [TEST_DEPENDS <library>...]])
#
# One folder of cli-common as a library of its own, tavrik-<folder>, linking
# only the libraries its layer may use, so that an include from a layer above
# fails to link.  Its tests, when it has any, are a program of their own that
# links the library, GoogleTest and the test helpers named in TEST_DEPENDS
# alone, for the same reason.
function(tavrik_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS;TESTS;TEST_DEPENDS")
  add_library(tavrik-${name} STATIC ${arg_SOURCES})
  target_include_directories(tavrik-${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(tavrik-${name} PRIVATE tavrik-warnings)
  if(arg_DEPENDS)
    target_link_libraries(tavrik-${name} PUBLIC ${arg_DEPENDS})
  endif()
  if(TAVRIK_BUILD_TESTS AND arg_TESTS)
    add_executable(tavrik-${name}-tests ${arg_TESTS})
    target_link_libraries(tavrik-${name}-tests PRIVATE
      tavrik-${name} ${arg_TEST_DEPENDS} tavrik-warnings GTest::gtest GTest::gtest_main)
    tavrik_unit_tests(tavrik-${name}-tests)
  endif()
endfunction()

# Registers a unit-test program with CTest.  A cross-built program is one
# test, run whole under the emulator (Wine): listing its tests at build time
# would start the emulator for every program on every build.
function(tavrik_unit_tests target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS unit)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()
