# Makes an import library that loads DLL on the first call of any of its
# functions instead of at program start, for every function that the
# toolchain's ordinary import library IMPORT_LIBRARY names.
#   cmake -DNM=... -DDLLTOOL=... -DIMPORT_LIBRARY=... -DDLL=name.dll -DOUT=lib.a -P DelayLoad.cmake
execute_process(COMMAND ${NM} -g --defined-only ${IMPORT_LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${IMPORT_LIBRARY}")
endif()
string(REGEX MATCHALL "__imp_[^\r\n]+" imports "${symbols}")
list(REMOVE_DUPLICATES imports)
list(LENGTH imports count)
if(count EQUAL 0)
  message(FATAL_ERROR "${IMPORT_LIBRARY} names no functions")
endif()
set(def "LIBRARY \"${DLL}\"\nEXPORTS\n")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^__imp_" "" name "${import}")
  string(APPEND def "${name}\n")
endforeach()
file(WRITE ${OUT}.def "${def}")
execute_process(COMMAND ${DLLTOOL} --input-def ${OUT}.def --dllname ${DLL} --output-delaylib ${OUT}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${DLLTOOL} could not make ${OUT}")
endif()
