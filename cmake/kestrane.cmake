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

# The include root of a folder: a directory under the build tree holding only a link named
# after the folder, so `#include "folder/file.h"` finds that folder and no other.
function(kestrane_include_root out folder)
  get_filename_component(dir_name ${folder} NAME)
  set(root ${CMAKE_BINARY_DIR}/include/${dir_name})
  if(NOT IS_SYMLINK ${root}/${dir_name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${folder} ${root}/${dir_name} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # Without symbolic links (Windows without the privilege) the folder's parent is the
      # root: the build still works, and the layer test still catches an upward include.
      message(WARNING "no symbolic link for ${dir_name} (${linked}); using its parent folder")
      get_filename_component(root ${folder} DIRECTORY)
    endif()
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Registers a layer: its folder and the targets it links (DEPS; those that are layers are the
# layers it may include). The layer's include root is exported by its target, so an include
# of a layer it does not link fails to compile; the layer test checks every file against
# the same DEPS, whichever platform the file is built for. Sets <name>_include_root.
function(kestrane_layer name folder)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  kestrane_include_root(root ${folder})
  set_property(GLOBAL APPEND PROPERTY KESTRANE_LAYERS ${name})
  set_property(GLOBAL PROPERTY KESTRANE_LAYER_DIR_${name} ${folder})
  set_property(GLOBAL PROPERTY KESTRANE_LAYER_DEPS_${name} ${L_DEPS})
  set(${name}_include_root ${root} PARENT_SCOPE)
endfunction()

# layers.txt: one line per layer, "<name> <folder> <every layer it may include>", the
# folder names of the layers reachable through DEPS (itself first).
function(kestrane_write_layer_table file)
  get_property(layers GLOBAL PROPERTY KESTRANE_LAYERS)
  set(text "")
  foreach(layer IN LISTS layers)
    set(reach ${layer})
    set(queue ${layer})
    while(queue)
      list(POP_FRONT queue current)
      get_property(deps GLOBAL PROPERTY KESTRANE_LAYER_DEPS_${current})
      foreach(d IN LISTS deps)
        if(d IN_LIST layers AND NOT d IN_LIST reach)
          list(APPEND reach ${d})
          list(APPEND queue ${d})
        endif()
      endforeach()
    endwhile()
    get_property(folder GLOBAL PROPERTY KESTRANE_LAYER_DIR_${layer})
    set(names)
    foreach(r IN LISTS reach)
      get_property(f GLOBAL PROPERTY KESTRANE_LAYER_DIR_${r})
      get_filename_component(n ${f} NAME)
      list(APPEND names ${n})
    endforeach()
    list(JOIN names " " names)
    string(APPEND text "${layer} ${folder} ${names}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
endfunction()

# A library from a folder of src/ (an interface library while it has no sources). Sets
# <name>_include_root.
function(kestrane_library name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS" ${ARGN})
  list(LENGTH L_DIRS count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${name}: one folder per layer")
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${L_DIRS})
  kestrane_sources(sources ${folder})
  kestrane_layer(${name} ${folder} DEPS ${L_DEPS})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${${name}_include_root})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    kestrane_windows_flags(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${${name}_include_root})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
  set(${name}_include_root ${${name}_include_root} PARENT_SCOPE)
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
