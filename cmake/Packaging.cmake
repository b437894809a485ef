# Installing parlaro and packing it for Debian: `cmake --install BUILD` puts
# it on this system, `cpack -G DEB` (run in BUILD) makes parlaro_0.9_amd64.deb
# whose dependencies dpkg-shlibdeps computes from the binary.
include(GNUInstallDirs)
add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${PROJECT_BINARY_DIR}/packaging)

set(PARLARO_PACKAGE_MAINTAINER "parlaro maintainers <parlaro@example.org>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME parlaro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PARLARO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spoken announcements over a PA system, framed by chimes")
set(CPACK_PACKAGE_DESCRIPTION
    "parlaro is one small window that stays on top of the others. Click its big\n"
    "button, speak into the microphone, click it again: the message is played at\n"
    "once between two chimes. Messages can also be recorded into nine presets\n"
    "and played later. It starts in ~/.local/share/parlaro, where it keeps its\n"
    "recordings and the two chimes, which can be replaced by any WAVE files.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PARLARO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
