# Build-time settings of the product. They are compiled into
# <corvane/BuildConfig.h>; a deployment changes them here, never in code.
set(CORVANE_PRODUCT_NAME "Corvane" CACHE STRING "Product name shown in captions and messages")
set(CORVANE_PRODUCT_VERSION "2.0" CACHE STRING "Product version shown to users")
set(CORVANE_BUILD_VERSION_NUMBER "20" CACHE STRING "Build number compared by the update check")
# https: the website's answer can make a copy quit (a version no longer
# allowed), so it must come from the real site.
set(CORVANE_WEBSITE "https://127.0.0.1:8443" CACHE STRING "Product website base address (no trailing slash)")
set(CORVANE_SIGNAL_HOST "localhost" CACHE STRING "Signaling server host name")
set(CORVANE_SUPPORT_ADDRESS "support@corvane.invalid" CACHE STRING "Support address shown in error messages")
set(CORVANE_STUN_SERVERS "" CACHE STRING "Comma-separated STUN URLs (stun:host[:port]); empty means none")
# The scrambler parameters are part of the settings and contacts file formats:
# files written with one set cannot be read with another.
set(CORVANE_SCRAMBLER_MULTIPLIER "52845" CACHE STRING "Settings scrambler multiplier (16-bit)")
set(CORVANE_SCRAMBLER_INCREMENT "22719" CACHE STRING "Settings scrambler increment (16-bit)")
set(CORVANE_SCRAMBLER_START_KEY "40519" CACHE STRING "Settings scrambler start key (16-bit)")
# The user guide the package installs: Help opens it while the website is
# the loopback default of a development build, which serves no manual.
set(CORVANE_LOCAL_MANUAL "/usr/share/doc/corvane/user-guide.html" CACHE STRING "Installed user guide")
# The year of the copyright line (About, the packages): the build's, which
# SOURCE_DATE_EPOCH fixes for a reproducible build.
string(TIMESTAMP CORVANE_COPYRIGHT_YEAR "%Y" UTC)
set(CORVANE_ROOT_CERT "" CACHE FILEPATH "PEM root certificate shipped as cv2.dt; empty creates a development CA")

foreach(v CORVANE_SCRAMBLER_MULTIPLIER CORVANE_SCRAMBLER_INCREMENT CORVANE_SCRAMBLER_START_KEY)
  if(NOT ${v} MATCHES "^[0-9]+$" OR ${v} GREATER 65535)
    message(FATAL_ERROR "${v} must be an unsigned 16-bit number, got '${${v}}'")
  endif()
endforeach()
