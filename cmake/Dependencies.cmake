# Every library the core uses, gathered behind one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Boost 1.74 REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenSSL 3 REQUIRED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(UNARR REQUIRED IMPORTED_TARGET libunarr)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 glib-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(kavrel_deps INTERFACE)
target_link_libraries(kavrel_deps INTERFACE
  Threads::Threads fmt::fmt nlohmann_json::nlohmann_json Boost::headers TBB::tbb
  OpenSSL::SSL OpenSSL::Crypto
  PkgConfig::VIPS PkgConfig::WEBP PkgConfig::JPEG PkgConfig::LIBZIP PkgConfig::ZSTD PkgConfig::ZLIB PkgConfig::LIBDEFLATE PkgConfig::LIBARCHIVE
  PkgConfig::UNARR PkgConfig::CURL PkgConfig::ICU PkgConfig::TAGLIB PkgConfig::QRENCODE
  PkgConfig::AVAHI PkgConfig::BROTLIDEC PkgConfig::GIO PkgConfig::LIBSECRET)
