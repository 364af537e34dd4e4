# The Windows adapters behind platform::Context, built on WIN32 where the
# Linux ones are on Linux: each defines the same functions.  Paths are
# relative to cli-common/platform/.
set(TAVRIK_PLATFORM_WINDOWS_SOURCES
  windows/command_line.cpp
  windows/connection_cut.cpp
  windows/crypto.cpp
  windows/curve.cpp
  windows/environment.cpp
  windows/keyring.cpp
  windows/listener.cpp
  windows/proxy.cpp
  windows/response_head.cpp
  windows/run_command.cpp
  windows/terminal.cpp
  windows/tls_roots.cpp
  windows/wide.cpp
  windows/winhttp_transport.cpp)
set(TAVRIK_PLATFORM_WINDOWS_TESTS
  windows/connection_cut_test.cpp
  windows/crypto_test.cpp
  windows/keyring_test.cpp
  windows/listener_test.cpp
  windows/proxy_test.cpp
  windows/response_head_test.cpp
  windows/run_command_test.cpp
  windows/terminal_test.cpp)
set(TAVRIK_PLATFORM_WINDOWS_LIBS
  winhttp crypt32 bcrypt advapi32 ws2_32 shell32 ole32)
