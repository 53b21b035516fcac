# Every library the build links comes from Debian packages that scripts/install-deps installs.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
# WebKit's and libsoup's flags bring glib's module loader's -Wl,--export-dynamic, which lets a
# program's signal handlers be found by name. Nothing here looks itself up that way, and an
# executable that exports its ten thousand symbols puts them ahead of every library's in each
# lookup, makes the loader read their tables at every start, and keeps those pages resident.
foreach(exporting PkgConfig::WEBKIT PkgConfig::SOUP)
  get_target_property(exporting_options ${exporting} INTERFACE_LINK_OPTIONS)
  if(exporting_options)
    list(REMOVE_ITEM exporting_options "-Wl,--export-dynamic")
    set_target_properties(${exporting} PROPERTIES INTERFACE_LINK_OPTIONS "${exporting_options}")
  endif()
endforeach()
find_package(ICU REQUIRED COMPONENTS uc i18n data)

# cpp-httplib: Debian ships the header with the definitions split off into libcpp-httplib.so; its
# pkg-config flags (OpenSSL/zlib/Brotli support) must match how that library was built.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(httplib INTERFACE)
target_include_directories(httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_link_libraries(httplib INTERFACE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# BLAKE3: the reference C implementation shipped with Debian's librust-blake3-dev.
file(GLOB BLAKE3_CANDIDATES LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_CANDIDATES ORDER DESCENDING)
list(GET BLAKE3_CANDIDATES 0 BLAKE3_C_DIR)
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/install-deps")
endif()
message(STATUS "BLAKE3 C sources: ${BLAKE3_C_DIR}")
add_library(blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c ${BLAKE3_C_DIR}/blake3_dispatch.c ${BLAKE3_C_DIR}/blake3_portable.c
  ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
  ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
enable_language(ASM)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# npm packages that deliver C/C++ sources and data (deps/package.json, installed --ignore-scripts).
set(LUMADRIFT_NPM_DEPS ${PROJECT_SOURCE_DIR}/deps/node_modules)

# Heavy headers compiled once per target.
set(LUMADRIFT_PCH <nlohmann/json.hpp> <fmt/format.h> <string> <vector> <optional> <memory> <functional>)
set(LUMADRIFT_INCLUDE_ROOTS ${PROJECT_SOURCE_DIR})

# Language detection: Debian's libcld2 ships no pkg-config file.
find_library(CLD2_LIBRARY cld2 REQUIRED)

# Chinese word segmentation: cppjieba's headers and dictionaries from the npm package nodejieba.
# The dictionaries are read at run time; the build's copy is the last place the program looks. Its
# absolute path is given to the one file that reads it (app/CMakeLists.txt), so the other files'
# commands stay the same in every checkout and a clone elsewhere reuses their cached objects.
set(CPPJIEBA_DIR ${LUMADRIFT_NPM_DEPS}/nodejieba/submodules/cppjieba)
add_library(cppjieba INTERFACE)
target_include_directories(cppjieba SYSTEM INTERFACE ${CPPJIEBA_DIR}/include ${CPPJIEBA_DIR}/deps/limonp/include)
