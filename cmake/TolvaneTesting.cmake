# tolvane_add_tests(LIBS lib... [LABELS label...] [QT])
# Builds one GoogleTest executable per *_test.cpp in the calling folder, so that tests can be added
# side by side without editing the folder's CMakeLists.txt.
function(tolvane_add_tests)
  cmake_parse_arguments(T "QT" "" "LIBS;LABELS;EXTRA_SOURCES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    set(target "${folder}_${name}")
    add_executable(${target} "${src}" ${T_EXTRA_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      TOLVANE_SHARED_DIR="${TOLVANE_SHARED_DIR}"
      TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      TOLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    set(props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endforeach()
endfunction()

# tolvane_add_subdirs(): adds every direct subfolder that has a CMakeLists.txt.
macro(tolvane_add_subdirs)
  file(GLOB _subs LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(_sub IN LISTS _subs)
    if(IS_DIRECTORY "${_sub}" AND EXISTS "${_sub}/CMakeLists.txt")
      add_subdirectory("${_sub}")
    endif()
  endforeach()
endmacro()
