# The libraries of the Windows build, from build-windows/deps/prefix, which
# scripts/build-windows-deps.sh fills: yaml-cpp and GoogleTest cross-built,
# nlohmann-json and toml++ (header-only) copied from Debian's packages.
set(TAVRIK_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH
  "Where scripts/build-windows-deps.sh installed the cross-built libraries")
if(NOT EXISTS "${TAVRIK_WINDOWS_DEPS}/lib/libyaml-cpp.a")
  message(FATAL_ERROR "No cross-built libraries in ${TAVRIK_WINDOWS_DEPS}: "
    "run scripts/build-windows-deps.sh first")
endif()
list(PREPEND CMAKE_FIND_ROOT_PATH "${TAVRIK_WINDOWS_DEPS}")

find_library(YAMLCPP_STATIC NAMES libyaml-cpp.a REQUIRED)
find_path(YAMLCPP_INCLUDE yaml-cpp/yaml.h REQUIRED)
find_path(TOMLPP_INCLUDE toml++/toml.h REQUIRED)
find_path(NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${NLOHMANN_INCLUDE})

# Every program stands alone: no mingw runtime DLL has to travel beside it.
add_link_options(-static)
# Wide-character Win32 calls by default, and nothing older than Windows 10.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)
