# Debian packages of the install components, by CPack's DEB generator:
#   cmake --preset package && cmake --build --preset package
#   (cd build/package && cpack)
# The package preset installs into /usr; the dependencies on system
# libraries come from dpkg-shlibdeps, those between our packages from the
# component dependencies below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's first description line is its own summary: CPack adds the
# project's summary in front unless it is left at CPack's default text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VENDOR "Ethernet wall clock developers")
set(TVN_PACKAGE_MAINTAINER "Ethernet wall clock developers <clocks@example.com>"
  CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${TVN_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Directories in the packages are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENTS_ALL library development control simulator ctl)
if(TARGET tvrn_config AND NOT CMAKE_CROSSCOMPILING)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtvn1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# A shlibs file, so that programs built against libtvn.so depend on libtvn1;
# the trigger lets dpkg run ldconfig once after the library is unpacked.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/deb/triggers)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "protocol library of the Ethernet wall clocks
libtvn speaks the UDP protocol of the Ethernet wall clocks: it searches the
LAN for clocks, reads and changes their settings and sets their time.  A
plain C interface of twelve functions; answers reach the host through two
callbacks.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtvn-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "protocol library of the Ethernet wall clocks - development files
The header tvn.h, the libtvn.so link, the pkg-config file tvn.pc, the CMake
package tvn (imported target tvn::tvn) and an example host in C.")

set(CPACK_DEBIAN_CONTROL_PACKAGE_NAME tvrn-control)
set(CPACK_DEBIAN_CONTROL_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CONTROL_DESCRIPTION "sets the Ethernet wall clocks to this PC's time
tvrn_control sends the PC's local time to every clock of its device list,
prints and logs which clocks confirmed and mails a report of the failures
through SMTP.  A systemd timer for a nightly run is installed, not enabled.
tvrn_report shows from the result log which clocks failed night after
night, as a text table, JSON or a self-contained HTML page.")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME tvrn-config)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION net)
# The window loads libtvn.so.1 at run time, which dpkg-shlibdeps cannot see.
set(CPACK_COMPONENT_WINDOW_DEPENDS library)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION "configuration window of the Ethernet wall clocks
tvrn_config finds the Ethernet wall clocks on the LAN, shows and changes
their name and network settings, sets their time and saves the device list
config.csv that tvrn_control reads.")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME clock-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION "simulated fleet of Ethernet wall clocks
clock_sim answers the wall clocks' UDP protocol for any number of virtual
clocks, with faults such as loss, delay, duplicates and malformed answers,
for tests, demonstrations and rehearsing a site's configuration.  It
refuses to run where a real network is reachable unless told otherwise.")

set(CPACK_DEBIAN_CTL_PACKAGE_NAME tvnctl)
set(CPACK_DEBIAN_CTL_PACKAGE_SECTION net)
set(CPACK_COMPONENT_CTL_DESCRIPTION "scriptable client of the Ethernet wall clocks
tvnctl finds the Ethernet wall clocks on the LAN, shows and changes their
settings and sets their time from a command line, for one clock or a whole
fleet: plans applied with a dry run first, output as a table, CSV or JSON,
exit codes for scripts.")

include(CPack)
