# The tests' RSA signing key and the tool's Crypto over a library linked in:
# OpenSSL on Linux, CNG on Windows.  Apart from the rest of the test support
# so that the Windows test programs can have it too.
if(WIN32)
  add_library(tavrik-test-crypto STATIC
    support/rs256.cpp
    support/windows/fake_crypto.cpp
    support/windows/rs256_cng.cpp)
  target_link_libraries(tavrik-test-crypto PUBLIC bcrypt)
else()
  add_library(tavrik-test-crypto STATIC
    support/fake_crypto.cpp
    support/rs256.cpp
    support/rs256_openssl.cpp)
  target_link_libraries(tavrik-test-crypto PUBLIC OpenSSL::Crypto)
endif()
target_include_directories(tavrik-test-crypto PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavrik-test-crypto PRIVATE tavrik-warnings)
target_link_libraries(tavrik-test-crypto PUBLIC tavrik-platform tavrik-text
  nlohmann_json::nlohmann_json)
