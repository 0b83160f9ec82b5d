# cmake -DDESTINO=... -DPROVISORIO=... -P completar.cmake
# While the staged pages have no launcher page yet, the placeholder's files join them (never
# over a file of the staged pages), so the window always has a page to open.
if(EXISTS ${DESTINO}/launcher/index.html)
  return()
endif()
file(GLOB_RECURSE _arquivos RELATIVE ${PROVISORIO} ${PROVISORIO}/*)
foreach(_arquivo ${_arquivos})
  if(NOT EXISTS ${DESTINO}/${_arquivo})
    get_filename_component(_pasta ${DESTINO}/${_arquivo} DIRECTORY)
    file(MAKE_DIRECTORY ${_pasta})
    file(COPY_FILE ${PROVISORIO}/${_arquivo} ${DESTINO}/${_arquivo})
  endif()
endforeach()
