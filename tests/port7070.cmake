# Read by CTest after the discovered end-to-end tests: those that bind the
# fixed sign-in callback port 7070 (their names end in Port7070) take turns.
foreach(t IN LISTS tavrik-e2e-tests_TESTS)
  if(t MATCHES "Port7070$")
    set_tests_properties("${t}" PROPERTIES RESOURCE_LOCK port7070)
  endif()
endforeach()
