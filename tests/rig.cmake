# The test rig, included by the top-level CMakeLists.txt: what the tests, the
# benchmarks and the fuzz targets share. Paths are from the source root.

# The scripted PTP peer: the camera at the other end of the cable for the
# tests, the fuzz targets and the benchmarks.
if(ZW_TESTS OR ZW_BENCH OR ZW_FUZZ)
  find_package(GTest REQUIRED)
  add_library(zwptppeer STATIC ${CMAKE_SOURCE_DIR}/tests/mtp/ptppeer.cpp ${CMAKE_SOURCE_DIR}/tests/mtp/ptppeer_nikon.cpp
            ${CMAKE_SOURCE_DIR}/tests/mtp/ptppeer_canon.cpp ${CMAKE_SOURCE_DIR}/tests/mtp/ptppeer_sony.cpp)
  target_include_directories(zwptppeer PUBLIC ${CMAKE_SOURCE_DIR}/tests/mtp)
  target_link_libraries(zwptppeer PUBLIC zwmtp GTest::gtest)
  target_sources(zwptppeer PRIVATE ${CMAKE_SOURCE_DIR}/tests/mtp/ptppeer_fujifilm.cpp)
  target_sources(zwptppeer PRIVATE ${CMAKE_SOURCE_DIR}/tests/mtp/ptppeer_umc.cpp)
endif()

# The emulated USB camera in a umockdev testbed, for the USB tests and the USB
# benchmark only (they run under libumockdev's preload).
if(ZW_TESTS OR ZW_BENCH)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
  add_library(zwusbcamera STATIC ${CMAKE_SOURCE_DIR}/tests/cameratransport/usb/usbcamera.cpp)
  target_include_directories(zwusbcamera PUBLIC ${CMAKE_SOURCE_DIR}/tests/cameratransport/usb)
  target_link_libraries(zwusbcamera PUBLIC PkgConfig::UMOCKDEV)
endif()

# The tests' helpers, and the multi-node test bed: the node program, which
# runs the application's network service on a grid of its own, and the side
# that starts nodes; for the grid tests and the fan-out benchmark.
if(ZW_TESTS OR ZW_BENCH)
  add_library(zwtestsupport STATIC ${CMAKE_SOURCE_DIR}/tests/test_support.cpp)
  target_include_directories(zwtestsupport PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(zwtestsupport PUBLIC GTest::gtest zwcore)
  pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
  add_executable(gridnode ${CMAKE_SOURCE_DIR}/tests/grid/gridnode_main.cpp)
  target_include_directories(gridnode PRIVATE ${CMAKE_SOURCE_DIR}/tests/grid)
  target_link_libraries(gridnode PRIVATE zwapp zwcameraserver PkgConfig::ZMQ)
  add_library(zwgridbed STATIC ${CMAKE_SOURCE_DIR}/tests/grid/gridbed.cpp)
  target_include_directories(zwgridbed PUBLIC ${CMAKE_SOURCE_DIR}/tests/grid)
  target_link_libraries(zwgridbed PUBLIC zwapp zwtestsupport zwcameraserver turbojpeg PkgConfig::ZMQ)
  target_compile_definitions(zwgridbed PRIVATE ZW_GRIDNODE_PATH="$<TARGET_FILE:gridnode>")
  add_dependencies(zwgridbed gridnode)
endif()
