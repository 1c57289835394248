# Build conventions shared by every directory.
#
# A source file named *_win32.cpp (or *_win32.c) holds Win32 calls and is built only for
# Windows; *_posix.cpp is its counterpart for the native build (what the Win32 file does,
# done with the C library, so that portable code behind it is tested natively); every other
# .cpp in src/ is portable and is built for both targets, which is what proves that the
# portable layers never reach for <windows.h>.

function(kestrane_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  set(result)
  foreach(f IN LISTS all)
    if(f MATCHES "_win32\\.(c|cpp)$")
      if(WIN32)
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "_posix\\.cpp$")
      if(NOT WIN32)
        list(APPEND result ${f})
      endif()
    elseif(NOT f MATCHES "/winmain_win32\\.cpp$")
      list(APPEND result ${f})
    endif()
  endforeach()
  list(FILTER result EXCLUDE REGEX "/winmain_win32\\.cpp$")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(kestrane_windows_flags target)
  if(WIN32)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      return()
    endif()
    target_compile_definitions(${target} PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                               _WIN32_WINNT=0x0A00 WINVER=0x0A00)
    if(NOT MSVC AND NOT type STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
    endif()
  endif()
endfunction()

# A library from one or more directories of src/ (an interface library while empty).
function(kestrane_library name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(d IN LISTS L_DIRS)
    kestrane_sources(s ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    list(APPEND sources ${s})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    kestrane_windows_flags(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# A test program: one ctest entry per program, run through Wine in the Windows tree.
function(kestrane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  kestrane_windows_flags(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  # A hung test (a modal box nobody clicks) must fail the run, not stall it.
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
