# Every library the client links, found once for all targets.
find_package(Qt5 5.12 REQUIRED COMPONENTS
  Core Gui Widgets Network WebSockets Qml Quick QuickControls2 Multimedia Svg Test QuickTest)
find_package(Qt5Keychain REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
# Whether the PulseAudio server can be reached, and its device events.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# JACK's devices, read through one client of our own.
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
