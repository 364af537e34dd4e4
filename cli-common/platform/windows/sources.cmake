# The Windows adapters behind platform::Context, included by the platform
# module on WIN32 in place of the Linux ones.  Paths are relative to
# cli-common/platform/.
#
# TAVRIK_PLATFORM_WINDOWS_REPLACES names the Linux sources these stand in
# for, so that the module leaves them out: each defines the same functions.
set(TAVRIK_PLATFORM_WINDOWS_SOURCES
  windows/browser.cpp
  windows/command_line.cpp
  windows/connection_cut.cpp
  windows/crypto.cpp
  windows/curve.cpp
  windows/environment.cpp
  windows/keyring.cpp
  windows/listener.cpp
  windows/proxy.cpp
  windows/response_head.cpp
  windows/terminal.cpp
  windows/tls_roots.cpp
  windows/wide.cpp
  windows/winhttp_transport.cpp)
set(TAVRIK_PLATFORM_WINDOWS_TESTS
  windows/browser_test.cpp
  windows/connection_cut_test.cpp
  windows/crypto_test.cpp
  windows/keyring_test.cpp
  windows/listener_test.cpp
  windows/proxy_test.cpp
  windows/response_head_test.cpp)
set(TAVRIK_PLATFORM_WINDOWS_LIBS
  winhttp crypt32 bcrypt advapi32 ws2_32 shell32 ole32)
set(TAVRIK_PLATFORM_WINDOWS_REPLACES
  browser.cpp
  crypto.cpp
  crypto_library.cpp
  curl_library.cpp
  curl_options.cpp
  curl_read_ahead.cpp
  curl_transport.cpp
  environment.cpp
  keyring.cpp
  listener.cpp
  terminal.cpp)
