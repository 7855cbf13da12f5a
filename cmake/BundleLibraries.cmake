# cmake -DMODULE=<module> -DFROM=<folder> -DTO=<folder> -P BundleLibraries.cmake
# Copies every library that MODULE needs (its DT_NEEDED entries) and that lives in FROM into TO,
# so that a module whose rpath is $ORIGIN finds them when its folder is moved on its own, as a
# VST3 bundle is. Libraries of the system are left alone.
execute_process(COMMAND ${READELF} -d ${MODULE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "readelf could not read ${MODULE}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" entries "${dynamic}")
foreach(entry ${entries})
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${entry}")
  if(EXISTS ${FROM}/${name})
    file(COPY_FILE ${FROM}/${name} ${TO}/${name} ONLY_IF_DIFFERENT)
  endif()
endforeach()
