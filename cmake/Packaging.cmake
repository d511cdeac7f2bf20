# The installation on a Linux desktop, and its Debian package (`cpack -G DEB`).
# The install prefix is the machine's root: `cmake --install build` lays Lumivane out on
# this machine as on a Mac ("/Applications", "/Library/..."), `--prefix DIR` under DIR.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "The root Lumivane is installed under" FORCE)
endif()
set(_pkg ${PROJECT_SOURCE_DIR}/packaging)

# The helper where the agent's bless would put it, its job file and its systemd units.
install(PROGRAMS $<TARGET_FILE:com.lv.uk.VaneHelper> DESTINATION Library/PrivilegedHelperTools)
file(READ ${PROJECT_SOURCE_DIR}/src/helper/VaneHelper-Launchd.plist _job)
string(REPLACE "</dict>\n</plist>"
  "\t<key>Program</key>\n\t<string>/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper</string>\n</dict>\n</plist>"
  _job "${_job}")
file(WRITE ${CMAKE_BINARY_DIR}/packaging/com.lv.uk.VaneHelper.plist "${_job}")
install(FILES ${CMAKE_BINARY_DIR}/packaging/com.lv.uk.VaneHelper.plist DESTINATION Library/LaunchDaemons)
install(FILES ${PROJECT_SOURCE_DIR}/resources/units/com.lv.uk.VaneHelper.socket
              ${PROJECT_SOURCE_DIR}/resources/units/com.lv.uk.VaneHelper.service
        DESTINATION lib/systemd/system)

# Where the updater finds the installed agent.
configure_file(${_pkg}/LumivaneConfig.plist.in ${CMAKE_BINARY_DIR}/packaging/LumivaneConfig.plist @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/LumivaneConfig.plist
        DESTINATION "Users/Shared/Library/Application Support/Tessarine")

# The operating system as the agent reads it is written on the target machine.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/resources/install/write-system-version.sh DESTINATION usr/lib/lumivane)

# The stand-ins for the Mac tools, at the paths the settings name by default. A stand-in
# listed here is picked up as soon as its target (standin_<name>) exists.
# jamf stays out: a machine without Jamf must not look as if it had it.
set(LV_INSTALLED_STANDINS
  defaults usr/bin
  system_profiler usr/sbin
  hdiutil usr/bin
  installer usr/sbin
  pkgbuild usr/bin
  productsign usr/bin)
set(_standins ${LV_INSTALLED_STANDINS})
while(_standins)
  list(POP_FRONT _standins _name _dir)
  if(TARGET standin_${_name})
    target_sources(standin_${_name} PRIVATE ${_pkg}/standin-marker.c)
    install(PROGRAMS $<TARGET_FILE:standin_${_name}> DESTINATION ${_dir})
  endif()
endwhile()

# `cmake --install` onto a machine does what the package's postinst does; the package
# itself leaves that step to its postinst.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DPKG_ROOT=\${_root}
                  sh \"${_pkg}/debian/postinst\" configure)"
  COMPONENT Setup)

# The package's maintainer scripts; postrm carries the uninstall script for a purge.
file(READ ${PROJECT_SOURCE_DIR}/resources/uninstall.sh LV_UNINSTALL_SCRIPT_TEXT)
string(STRIP "${LV_UNINSTALL_SCRIPT_TEXT}" LV_UNINSTALL_SCRIPT_TEXT)
configure_file(${_pkg}/debian/postrm.in ${CMAKE_BINARY_DIR}/packaging/debian/postrm @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_pkg}/debian/postrm.in ${PROJECT_SOURCE_DIR}/resources/uninstall.sh ${PROJECT_SOURCE_DIR}/src/helper/VaneHelper-Launchd.plist)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumivane")
set(CPACK_PACKAGE_CONTACT "Lumivane support <support@lumivane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Opens your institution's applications from its portal")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, desktop-file-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_pkg}/debian/postinst ${_pkg}/debian/prerm ${CMAKE_BINARY_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# Everything but the machine set-up step goes into the one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
