# Every third-party library comes from a Debian package (scripts/install-deps).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3 REQUIRED)

pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
pkg_check_modules(GST IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-audio-1.0)
pkg_check_modules(FFMPEG IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)
pkg_check_modules(ALSA IMPORTED_TARGET alsa)
pkg_check_modules(SOXR IMPORTED_TARGET soxr)
pkg_check_modules(FFTW3 IMPORTED_TARGET fftw3 fftw3f)
pkg_check_modules(IMAGES IMPORTED_TARGET libjpeg libpng libwebp)

if(NADREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(NADREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
# libsamplerate: the reference converter of the sample-rate conversion benchmark.
pkg_check_modules(SAMPLERATE IMPORTED_TARGET samplerate)
# Artwork images: libjpeg-turbo's TurboJPEG interface (scaled decoding and
# encoding), libpng, libwebp; libswscale does the final resize.
pkg_check_modules(ARTWORK_IMAGES REQUIRED IMPORTED_TARGET libturbojpeg libpng libwebp libswscale libavutil)
# GDBus for the desktop's audio-device reservation (Platform/Audio).
pkg_check_modules(GIO IMPORTED_TARGET gio-2.0)
# Unix file-descriptor passing over GDBus for logind's sleep inhibitor (Platform/Power).
pkg_check_modules(GIO_UNIX IMPORTED_TARGET gio-unix-2.0)
# Qt Quick for the views (Nadrel/Views); the core never includes Qt.
find_package(Qt6 COMPONENTS Core Gui Qml Quick Test)
