# Shared CMake helpers of the project.

# vz_library(<name> <dir> [DEPS ...])
# Declares the static library of a top folder from every .cpp under it; a
# folder without sources yet becomes an INTERFACE target with the same
# dependencies, so later work only adds files.
function(vz_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  set(_has_cpp FALSE)
  foreach(_s IN LISTS _srcs)
    if(_s MATCHES "\\.cpp$")
      set(_has_cpp TRUE)
    endif()
  endforeach()
  if(_has_cpp)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# vz_program_file(<source> <relative destination>)
# Copies a data file into the program folder beside the executable.
function(vz_program_file src dest)
  set(_out ${VZ_PROGRAM_DIR}/${dest})
  get_filename_component(_dir ${_out} DIRECTORY)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${_out}
    DEPENDS ${src}
    COMMENT "Program folder: ${dest}")
  set_property(GLOBAL APPEND PROPERTY VZ_PROGRAM_FILES ${_out})
endfunction()

# Called once at the end of the root list file: one target that lays out
# every file registered with vz_program_file.
function(vz_finish_program_folder)
  get_property(_files GLOBAL PROPERTY VZ_PROGRAM_FILES)
  add_custom_target(program_folder ALL DEPENDS ${_files})
endfunction()

# vz_test_binary(<name> <dir> DEPS ... [SOURCES ...] [ENV_MODIFICATION ...] [GUI])
# One GoogleTest binary from every .cpp in <dir> (and SOURCES); each test case
# is registered with CTest and runs with every variable of the list below
# (the user folders inside the build tree). ENV_MODIFICATION entries go to
# CTest's ENVIRONMENT_MODIFICATION (for example "http_proxy=unset:").
function(vz_test_binary name)
  cmake_parse_arguments(ARG "GUI" "" "DEPS;SOURCES;ENV_MODIFICATION" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _srcs)
    return()
  endif()
  if(ARG_GUI)
    # GUI tests need a QApplication before the first test runs.
    add_executable(${name} ${_srcs} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/gui_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} Qt6::Widgets GTest::gtest GTest::gmock)
  else()
    add_executable(${name} ${_srcs} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  if(VZ_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  endif()
  set(_home ${CMAKE_BINARY_DIR}/test-home)
  set(_env
    "XDG_CONFIG_HOME=${_home}/config"
    "XDG_DATA_HOME=${_home}/data"
    "XDG_CACHE_HOME=${_home}/cache"
    "XDG_RUNTIME_DIR=${_home}/runtime"
    "HOME=${_home}"
    "QT_QPA_PLATFORM=offscreen"
    "VZ_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  if(ARG_GUI)
    # Qt's plugin and font caches look like leaks to LeakSanitizer.
    list(APPEND _env "ASAN_OPTIONS=detect_leaks=0")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  # The environment reaches every discovered case through a CTest file of its
  # own, read after the cases are added: gtest_discover_tests hands its
  # PROPERTIES through several list expansions, which split a list value so
  # that only its first entry arrives.
  set(_script "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${_env}]==]")
  if(ARG_ENV_MODIFICATION)
    string(APPEND _script " ENVIRONMENT_MODIFICATION [==[${ARG_ENV_MODIFICATION}]==]")
  endif()
  string(APPEND _script ")\nendif()\n")
  set(_env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${_env_file} "${_script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_env_file})
endfunction()

# OpenCV from Debian's per-module -dev packages, which ship no CMake config:
# imported targets VzOpenCV::<module>.
function(vz_find_opencv)
  find_path(VZ_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(_m IN LISTS ARGN)
    if(NOT TARGET VzOpenCV::${_m})
      find_library(VZ_OPENCV_${_m} opencv_${_m} REQUIRED)
      add_library(VzOpenCV::${_m} UNKNOWN IMPORTED GLOBAL)
      set_target_properties(VzOpenCV::${_m} PROPERTIES
        IMPORTED_LOCATION ${VZ_OPENCV_${_m}}
        INTERFACE_INCLUDE_DIRECTORIES ${VZ_OPENCV_INCLUDE}
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VZ_OPENCV_INCLUDE})
    endif()
  endforeach()
endfunction()
