# Maintained libraries the tree builds on, found through pkg-config as imported targets
# (PkgConfig::AVCODEC, PkgConfig::SDL2, ...). scripts/install-deps.sh installs them all. The
# minimum versions are those of Debian 12 (FFmpeg 5.1, SDL 2.26, ...), the oldest system the
# tree is built and tested on.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec>=59.37.100)
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat>=59.27.100)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil>=57.28.100)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale>=6.7.100)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample>=4.7.100)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2>=2.26.5)
pkg_check_modules(SDL2TTF REQUIRED IMPORTED_TARGET SDL2_ttf>=2.20.1)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg>=2.1.5)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng>=1.6.39)
pkg_check_modules(SPANDSP REQUIRED IMPORTED_TARGET spandsp>=0.0.6)
pkg_check_modules(INIH REQUIRED IMPORTED_TARGET inih>=55)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11>=1.8.4)

# FAAD2 and Xvid ship no pkg-config file on Debian 12.
find_library(FAAD_LIBRARY NAMES faad REQUIRED)
find_path(FAAD_INCLUDE_DIR NAMES neaacdec.h REQUIRED)
add_library(trimel_faad INTERFACE)
target_link_libraries(trimel_faad INTERFACE ${FAAD_LIBRARY})
target_include_directories(trimel_faad INTERFACE ${FAAD_INCLUDE_DIR})

find_library(XVID_LIBRARY NAMES xvidcore REQUIRED)
find_path(XVID_INCLUDE_DIR NAMES xvid.h REQUIRED)
add_library(trimel_xvid INTERFACE)
target_link_libraries(trimel_xvid INTERFACE ${XVID_LIBRARY})
target_include_directories(trimel_xvid INTERFACE ${XVID_INCLUDE_DIR})

find_path(STB_INCLUDE_DIR NAMES stb_image.h PATH_SUFFIXES stb REQUIRED)
add_library(trimel_stb INTERFACE)
target_include_directories(trimel_stb INTERFACE ${STB_INCLUDE_DIR})

find_package(GTest)
find_package(benchmark)
