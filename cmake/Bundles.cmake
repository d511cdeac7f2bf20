# Assembles an application bundle as on a Mac, in <build>/bundles/<Name>.app:
#   Contents/Info.plist, Contents/MacOS/<executable>, Contents/Resources/...
# and installs it to <prefix>/Applications.
function(lv_app_bundle target name identifier)
  cmake_parse_arguments(B "" "EXTRA_PLIST" "RESOURCES" ${ARGN})
  set(_app ${CMAKE_BINARY_DIR}/bundles/${name}.app)
  get_target_property(_exe ${target} OUTPUT_NAME)
  if(NOT _exe)
    set(_exe ${target})
  endif()
  set(LV_BUNDLE_EXECUTABLE ${_exe})
  set(LV_BUNDLE_IDENTIFIER ${identifier})
  set(LV_BUNDLE_NAME ${name})
  set(LV_BUNDLE_EXTRA "${B_EXTRA_PLIST}")
  configure_file(${PROJECT_SOURCE_DIR}/resources/bundles/Info.plist.in ${_app}/Contents/Info.plist @ONLY)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_app}/Contents/MacOS)
  foreach(_r ${B_RESOURCES})
    get_filename_component(_rn ${_r} NAME)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_r} ${_app}/Contents/Resources/${_rn})
  endforeach()
  install(DIRECTORY ${_app} DESTINATION Applications USE_SOURCE_PERMISSIONS)
endfunction()

# The information dictionary of a bare program that is a client of the root helper
# (lvctl, test and benchmark programs), linked in as an object library.
function(lv_client_info_library)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ClientInfo.cpp.in ${CMAKE_BINARY_DIR}/ClientInfo.cpp @ONLY)
  add_library(lv_client_info OBJECT ${CMAKE_BINARY_DIR}/ClientInfo.cpp)
endfunction()
