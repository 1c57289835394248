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
    # The libraries carry function names and line tables into the shipped program's
    # separate symbols file (kestrane_shipped_program).
    if(NOT MSVC AND type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${target} PRIVATE -g1)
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

# Every test program of this tree (unit_*, win_*), so a configuration that only runs them
# builds only them: cmake --build ... --target kestrane_tests.
function(kestrane_tests_target name)
  if(NOT TARGET kestrane_tests)
    add_custom_target(kestrane_tests)
  endif()
  add_dependencies(kestrane_tests ${name})
endfunction()

# A test that runs under Wine takes one of the parallel Wine lanes (a prefix and a display
# each; scripts/lane) when ctest is given their resource spec, as scripts/test does.
function(kestrane_wine_lane test)
  if(WIN32)
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "lanes:1")
  endif()
endfunction()

# A test program: one ctest entry per program, run through Wine in the Windows tree.
function(kestrane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  kestrane_windows_flags(${name})
  kestrane_tests_target(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  # A hung test (a modal box nobody clicks) must fail the run, not stall it.
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  kestrane_wine_lane(${name})
endfunction()

# A Windows program that ships. Linked with page-sized file alignment (the loader can then
# map its sections from the file; with the linker's 512-byte default Wine copies the whole
# image into private memory). Its code carries function names and line tables (-g1); after
# the link they go to <target>.debug beside the program, which keeps no debug sections and
# no symbol table, only a link to that file (its name and CRC) that debuggers and addr2line
# follow. The symbols file is not installed: scripts/package leaves it beside the installer.
function(kestrane_shipped_program target)
  if(NOT WIN32 OR MSVC)
    return()
  endif()
  target_compile_options(${target} PRIVATE -g1)
  # Terminal-server aware, as MSVC links every program: without the flag a Remote Desktop
  # server applies its compatibility shims (per-user copies of the Windows folder and of
  # HKLM\Software) to the program. The other three are binutils' defaults, written out so
  # that a change of defaults cannot drop them: ASLR with 64-bit entropy, and no execution
  # from data pages.
  target_link_options(${target} PRIVATE -Wl,--file-alignment=0x1000
                      -Wl,--section-alignment=0x1000 -Wl,--tsaware -Wl,--dynamicbase
                      -Wl,--high-entropy-va -Wl,--nxcompat)
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  # objcopy writes the PE header afresh, with the time of day unless SOURCE_DATE_EPOCH
  # says otherwise: 0, as the link (--no-insert-timestamp) left it.
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${target}.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${target}.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY ${dir}
    BYPRODUCTS ${dir}/${target}.debug
    VERBATIM)
endfunction()

# Windows (GNU toolchain): delay-import libraries, lib<name>_delay.a in the build tree, one
# for each system library named, made from the toolchain's import library (the GNU linker
# has no --delayload). A program linked with one loads that DLL on its first call into it,
# through the toolchain's delay-load helper. The GNU linker does not fill in the image's
# delay-import directory, so the build also writes a source file listing the libraries'
# import descriptors (base/delay_load_win32.cpp reads them). Sets <libs_out> to the
# libraries' paths and <source_out> to that file, and makes the target
# kestrane_delay_imports that builds the libraries.
function(kestrane_delay_import_libraries libs_out source_out)
  find_program(KESTRANE_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/delay-import)
  set(libs)
  set(declarations "")
  set(pointers "")
  foreach(name IN LISTS ARGN)
    find_library(KESTRANE_IMPORT_LIB_${name} ${name} REQUIRED)
    set(lib ${dir}/lib${name}_delay.a)
    # dlltool names the descriptor after the output file as given: made in its folder, the
    # name is __DELAY_IMPORT_DESCRIPTOR_lib<name>_delay_a wherever the build tree lies.
    add_custom_command(OUTPUT ${lib}
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${KESTRANE_DLLTOOL}
              -DIMPLIB=${KESTRANE_IMPORT_LIB_${name}} -DDLL=${name}.dll
              -DDEF=${name}.def -DOUT=lib${name}_delay.a
              -P ${PROJECT_SOURCE_DIR}/cmake/delay_import.cmake
      WORKING_DIRECTORY ${dir}
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/delay_import.cmake ${KESTRANE_IMPORT_LIB_${name}}
      COMMENT "Delay-import library for ${name}.dll"
      VERBATIM)
    list(APPEND libs ${lib})
    string(APPEND declarations
           "extern \"C\" const ImgDelayDescr __DELAY_IMPORT_DESCRIPTOR_lib${name}_delay_a;\n")
    string(APPEND pointers "&__DELAY_IMPORT_DESCRIPTOR_lib${name}_delay_a, ")
  endforeach()
  file(MAKE_DIRECTORY ${dir})
  set(source ${dir}/delay_imports_win32.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"// Written by the build: the import descriptors of the delay-import libraries.
#include <windows.h>

#include <delayimp.h>

${declarations}
namespace kestrane {
extern const ImgDelayDescr* const kLinkedDelayImports[] = {${pointers}nullptr};
}  // namespace kestrane
")
  add_custom_target(kestrane_delay_imports DEPENDS ${libs})
  set(${libs_out} ${libs} PARENT_SCOPE)
  set(${source_out} ${source} PARENT_SCOPE)
endfunction()
