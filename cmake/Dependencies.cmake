# Every third-party library comes from a Debian package (scripts/install-deps).
# What the program or a configured suite needs is required: a missing one
# stops configuring with one line naming it and its Debian package, so no
# part of the build is left out unnoticed. Only an option turned off leaves
# a part out: NADREL_BUILD_APP (the views, the program, their suites and
# benchmarks), NADREL_BUILD_TESTS, NADREL_BUILD_BENCH, NADREL_FUZZ.
function(nadrel_require found what debian purpose)
  if(NOT ${found})
    message(FATAL_ERROR "Nadrel needs ${what} (Debian: ${debian}) ${purpose}")
  endif()
endfunction()
# pkg_check_modules with that line in place of its own failure.
macro(nadrel_pkg_modules prefix debian purpose)
  pkg_check_modules(${prefix} IMPORTED_TARGET ${ARGN})
  set(nadrel_modules ${ARGN})
  list(JOIN nadrel_modules ", " nadrel_modules)
  nadrel_require(${prefix}_FOUND "${nadrel_modules}" "${debian}" "${purpose}")
endmacro()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3 REQUIRED)

# The journal (Platform/Log) and the Secret Service keyring (Platform/Keychain).
nadrel_pkg_modules(SYSTEMD libsystemd-dev "for logging to the journal" libsystemd)
nadrel_pkg_modules(LIBSECRET libsecret-1-dev "for the keyring" libsecret-1)
nadrel_pkg_modules(GST "libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev" "for standard playback"
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-audio-1.0)
nadrel_pkg_modules(FFMPEG "libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev"
  "for Direct Output's decoding" libavformat libavcodec libavutil libswresample libswscale)
nadrel_pkg_modules(ALSA libasound2-dev "for output devices" alsa)
nadrel_pkg_modules(SOXR libsoxr-dev "for sample-rate conversion" soxr)
nadrel_pkg_modules(FFTW3 libfftw3-dev "for the 1-bit stream analysis" fftw3 fftw3f)

# The benchmarks on the test harness (view model services, the window
# benches) use GoogleTest too.
if(NADREL_BUILD_TESTS OR NADREL_BUILD_BENCH)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(NADREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# libsamplerate: a converter of Platform/Resample, and the reference of the
# sample-rate conversion benchmark.
nadrel_pkg_modules(SAMPLERATE libsamplerate0-dev "for sample-rate conversion" samplerate)
# Artwork images: libjpeg-turbo's TurboJPEG interface (scaled decoding and
# encoding), libpng, libwebp; libswscale does the final resize.
nadrel_pkg_modules(ARTWORK_IMAGES "libturbojpeg0-dev libpng-dev libwebp-dev libswscale-dev libavutil-dev"
  "for artwork" libturbojpeg libpng libwebp libswscale libavutil)
# GDBus for the desktop's audio-device reservation (Platform/Audio) and MPRIS.
nadrel_pkg_modules(GIO libglib2.0-dev "for D-Bus (device reservation, MPRIS)" gio-2.0)
# Unix file-descriptor passing over GDBus for logind's sleep inhibitor (Platform/Power).
nadrel_pkg_modules(GIO_UNIX libglib2.0-dev "for the sleep inhibitor" gio-unix-2.0)
# Qt Quick for the views (Nadrel/Views), the program, and their suites and
# benchmarks; the core never includes Qt, and NADREL_BUILD_APP=OFF builds it
# without Qt.
if(NADREL_BUILD_APP)
  set(nadrel_qt_components Core Gui Qml Quick)
  if(NADREL_BUILD_TESTS OR NADREL_BUILD_BENCH)
    list(APPEND nadrel_qt_components Test)
  endif()
  find_package(Qt6 COMPONENTS ${nadrel_qt_components})
  set(nadrel_without_app "for the program (NADREL_BUILD_APP=OFF builds the core without Qt)")
  nadrel_require(Qt6Core_FOUND "Qt6 Core" qt6-base-dev "${nadrel_without_app}")
  nadrel_require(Qt6Gui_FOUND "Qt6 Gui" qt6-base-dev "${nadrel_without_app}")
  nadrel_require(Qt6Qml_FOUND "Qt6 Qml" "qt6-declarative-dev qt6-declarative-dev-tools" "${nadrel_without_app}")
  nadrel_require(Qt6Quick_FOUND "Qt6 Quick" qt6-declarative-dev "${nadrel_without_app}")
  if(NADREL_BUILD_TESTS OR NADREL_BUILD_BENCH)
    nadrel_require(Qt6Test_FOUND "Qt6 Test" qt6-base-dev "for the view, window and journey suites and benchmarks")
  endif()
  if(NADREL_BUILD_TESTS)
    find_program(NADREL_QMLLINT qmllint HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS} /usr/lib/qt6/bin)
    nadrel_require(NADREL_QMLLINT qmllint qt6-declarative-dev-tools "for the views' QML lint test")
  endif()
endif()
# libxml2 reads the update feed (Platform/Xml): no network, no entity expansion.
find_package(LibXml2 REQUIRED)
# The settings a distributor gives a build (README, "Build settings"); every
# one defaults to empty, so a build points at no address and holds no
# credential unless it was given one. Platform/Bundle reads them from the one
# generated file below.
# - The update feed's address and Ed25519 public key (base64 of 32 bytes);
#   empty leaves update checking unconfigured.
# - The About section's support links: the product web page and the support
#   e-mail address; empty leaves the link out.
# - The application's Last.fm API key and shared secret (32 lower-case
#   hexadecimal digits each, issued by Last.fm); empty leaves Last.fm
#   unconfigured. They are never printed here: the secret stays in this
#   cache and the generated file, both inside the build folder.
# The program's short version is the project's.
set(NADREL_UPDATE_FEED_URL "" CACHE STRING "Address of the update feed (https); empty = no update checks")
set(NADREL_UPDATE_PUBLIC_ED_KEY "" CACHE STRING "Base64 Ed25519 public key that signs the update feed")
set(NADREL_PRODUCT_WEBSITE_URL "" CACHE STRING "The product web page the About section links to; empty = no link")
set(NADREL_SUPPORT_EMAIL "" CACHE STRING "The support e-mail address of the About section; empty = no mail links")
set(NADREL_LASTFM_API_KEY "" CACHE STRING "The application's Last.fm API key; empty = Last.fm not configured")
set(NADREL_LASTFM_SHARED_SECRET "" CACHE STRING "The application's Last.fm shared secret; empty = Last.fm not configured")
# Earlier builds defaulted the support links to addresses this project does
# not own; a build folder configured then still holds them in its cache.
if(NADREL_PRODUCT_WEBSITE_URL STREQUAL "https://nadrel.app")
  set_property(CACHE NADREL_PRODUCT_WEBSITE_URL PROPERTY VALUE "")
endif()
if(NADREL_SUPPORT_EMAIL STREQUAL "support@nadrel.app")
  set_property(CACHE NADREL_SUPPORT_EMAIL PROPERTY VALUE "")
endif()
foreach(credential NADREL_LASTFM_API_KEY NADREL_LASTFM_SHARED_SECRET)
  if(NOT "${${credential}}" STREQUAL "" AND NOT "${${credential}}" MATCHES "^[0-9a-f]+$")
    # The value itself is not shown: it may be the secret.
    message(FATAL_ERROR "${credential} must be the 32 lower-case hexadecimal digits Last.fm issued")
  endif()
  string(LENGTH "${${credential}}" credential_length)
  if(NOT credential_length EQUAL 0 AND NOT credential_length EQUAL 32)
    message(FATAL_ERROR "${credential} must be the 32 lower-case hexadecimal digits Last.fm issued")
  endif()
endforeach()
if((NADREL_LASTFM_API_KEY STREQUAL "") AND NOT (NADREL_LASTFM_SHARED_SECRET STREQUAL ""))
  message(FATAL_ERROR "NADREL_LASTFM_SHARED_SECRET is set without NADREL_LASTFM_API_KEY")
elseif(NOT (NADREL_LASTFM_API_KEY STREQUAL "") AND (NADREL_LASTFM_SHARED_SECRET STREQUAL ""))
  message(FATAL_ERROR "NADREL_LASTFM_API_KEY is set without NADREL_LASTFM_SHARED_SECRET")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/NadrelBuildSettings.inc"
  CONTENT "// Generated by cmake/Dependencies.cmake from the cache; do not edit.
#define NADREL_BUILD_UPDATE_FEED_URL R\"nadrelsetting(@NADREL_UPDATE_FEED_URL@)nadrelsetting\"
#define NADREL_BUILD_UPDATE_PUBLIC_ED_KEY R\"nadrelsetting(@NADREL_UPDATE_PUBLIC_ED_KEY@)nadrelsetting\"
#define NADREL_BUILD_SHORT_VERSION R\"nadrelsetting(@PROJECT_VERSION@)nadrelsetting\"
#define NADREL_BUILD_PRODUCT_WEBSITE_URL R\"nadrelsetting(@NADREL_PRODUCT_WEBSITE_URL@)nadrelsetting\"
#define NADREL_BUILD_SUPPORT_EMAIL R\"nadrelsetting(@NADREL_SUPPORT_EMAIL@)nadrelsetting\"
#define NADREL_BUILD_LASTFM_API_KEY \"@NADREL_LASTFM_API_KEY@\"
#define NADREL_BUILD_LASTFM_SHARED_SECRET \"@NADREL_LASTFM_SHARED_SECRET@\"
" @ONLY)
# The desktop's sound server (PulseAudio, or PipeWire through pipewire-pulse)
# for the output-route picker (Platform/SoundServer).
nadrel_pkg_modules(PULSE libpulse-dev "for the output-route picker" libpulse)
