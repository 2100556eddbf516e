# suite_dialog_library(<name> [PRIVATE <libs...>] [TEST_LIBS <libs...>])
#
# A dialog library: every .cpp of the folder except *_test.cpp makes the in-process server <name>
# with the dialogs' common list code compiled in (none of the shared code it carries is exported for
# another module to bind to), and every *_test.cpp makes its test program, room "Dialogs.<name>.",
# which knows the library's file as DIALOG_LIBRARY_PATH and also runs the dialogs in real windows
# (Qt's offscreen platform) where the windowed backend is built. A folder with no source yet is
# skipped.
function(suite_dialog_library name)
  cmake_parse_arguments(ARG "" "" "PRIVATE;TEST_LIBS" ${ARGN})
  file(GLOB src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER src EXCLUDE REGEX "_test\\.cpp$")
  if(NOT src)
    return()
  endif()
  add_library(${name} SHARED ${src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE DialogsCommon ${ARG_PRIVATE}
                        PUBLIC Interfaces Keelbase PlatformUi PlatformCom PlatformOleAuto)
  target_link_options(${name} PRIVATE "LINKER:--exclude-libs,libShared.a")

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  suite_add_tests(${name}_test PREFIX "Dialogs.${name}." SOURCES ${tests} LIBS ${name} ${ARG_TEST_LIBS})
  target_compile_definitions(${name}_test PRIVATE DIALOG_LIBRARY_PATH="$<TARGET_FILE:${name}>")
  if(TARGET PlatformUiQtDriver)
    target_link_libraries(${name}_test PRIVATE PlatformUiQtDriver)
    target_compile_definitions(${name}_test PRIVATE SUITE_WINDOWED_UI
                               SUITE_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  endif()
endfunction()
