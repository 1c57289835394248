# Makes a delay-import library: cmake -DNM=… -DDLLTOOL=… -DIMPLIB=<the toolchain's import
# library> -DDLL=<name.dll> -DDEF=<.def to write> -DOUT=<.a to write> -P delay_import.cmake
#
# The functions are those the toolchain's import library names (its __imp_ symbols), so
# the delay-import library offers what the ordinary one does; the linker takes from it only
# what the program calls.
execute_process(COMMAND ${NM} -g ${IMPLIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} ${IMPLIB} failed")
endif()
string(REGEX MATCHALL "[ \t]I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
list(TRANSFORM imports REPLACE "^[ \t]I __imp_" "")
list(REMOVE_DUPLICATES imports)
list(SORT imports)
if(NOT imports)
  message(FATAL_ERROR "no imports in ${IMPLIB}")
endif()
list(JOIN imports "\n  " lines)
file(WRITE ${DEF} "LIBRARY ${DLL}\nEXPORTS\n  ${lines}\n")
execute_process(COMMAND ${DLLTOOL} --input-def ${DEF} --dllname ${DLL} --output-delaylib ${OUT}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} --output-delaylib ${OUT} failed")
endif()
