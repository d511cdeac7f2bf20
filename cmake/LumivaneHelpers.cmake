# Every source folder is one library; files are picked up by glob so a new
# component needs no CMake edit.
function(lv_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/linux/*.cpp)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()

# One test executable per test file, labelled by its folder.
function(lv_tests dir label)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_target ${label}_${_n})
    add_executable(${_target} ${_t})
    target_link_libraries(${_target} PRIVATE lv_test_support ${ARGN} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${_target}
      PROPERTIES LABELS ${label}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# A client of root that may execute itself again with a clean environment (the agent's
# launcher, the URL hand-off): the C++ runtime is linked in, so that each start loads only
# the C library. Sanitizer builds keep the shared runtime their interceptors expect.
function(lv_small_client_program target)
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
