# Every outside library, found once; see scripts/install-deps for the packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(CLI11 REQUIRED)
find_package(date REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# Beast and Asio (header-only) for the WebSocket client; libxml2's HTML parser for web tables.
find_package(Boost 1.74 REQUIRED)
find_package(LibXml2 REQUIRED)
# httplib is a shared library whose object layout depends on its feature macros: use exactly
# its pkg-config flags.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
if(TAMSEL_TESTS)
  find_package(GTest REQUIRED)
endif()
