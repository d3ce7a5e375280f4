# velm_embed_files(<out_var> NAMESPACE <ns> FUNCTION <name> DIR <folder> [COMPRESS] [FILES <file>...])
#
# Builds the files of <folder> (all of them, or the FILES given, relative to it)
# into a generated C++ source that defines
#   std::span<const velm::EmbeddedFile> <ns>::<name>();
# with each file under "/<relative path>". COMPRESS stores them Brotli-compressed
# (the shell decompresses them when asked). The source's path goes to <out_var>.
#
# velm_embed_built_folder(<out_var> NAMESPACE <ns> FUNCTION <name> DIR <folder> DEPENDS <file or target>...)
#
# The same, compressed, for a folder that the build itself makes (DEPENDS names
# what makes it): its files are listed when the source is generated.
find_program(VELM_BROTLI_EXECUTABLE brotli REQUIRED)
set(VELM_EMBED_WRITER ${CMAKE_CURRENT_LIST_DIR}/write_embedded_files.cmake CACHE INTERNAL "The generator of embedded file tables")

function(velm_embed_files out_var)
  cmake_parse_arguments(ARG "COMPRESS" "NAMESPACE;FUNCTION;DIR" "FILES" ${ARGN})
  if(NOT ARG_FILES)
    file(GLOB_RECURSE ARG_FILES CONFIGURE_DEPENDS RELATIVE ${ARG_DIR} ${ARG_DIR}/*)
    list(SORT ARG_FILES)
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_FUNCTION})
  set(manifest "")
  set(stored_files "")
  foreach(relative ${ARG_FILES})
    set(original ${ARG_DIR}/${relative})
    if(ARG_COMPRESS)
      set(stored ${work}/${relative}.br)
      get_filename_component(stored_dir ${stored} DIRECTORY)
      add_custom_command(OUTPUT ${stored}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${stored_dir}
        COMMAND ${VELM_BROTLI_EXECUTABLE} -q 11 -f -o ${stored} ${original}
        DEPENDS ${original} VERBATIM)
    else()
      set(stored ${original})
    endif()
    list(APPEND stored_files ${stored})
    string(APPEND manifest "/${relative}|${stored}|${original}\n")
  endforeach()
  set(manifest_file ${work}/manifest.txt)
  file(GENERATE OUTPUT ${manifest_file} CONTENT "${manifest}")
  set(output ${work}/${ARG_FUNCTION}.cpp)
  if(ARG_COMPRESS)
    set(storage Brotli)
  else()
    set(storage Plain)
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE}
            -DFUNCTION=${ARG_FUNCTION} -DSTORAGE=${storage} -P ${VELM_EMBED_WRITER}
    DEPENDS ${stored_files} ${manifest_file} ${VELM_EMBED_WRITER} VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

function(velm_embed_built_folder out_var)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;DIR" "DEPENDS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_FUNCTION})
  set(output ${work}/${ARG_FUNCTION}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${ARG_DIR} -DWORK=${work}/files -DBROTLI=${VELM_BROTLI_EXECUTABLE}
            -DOUTPUT=${output} -DNAMESPACE=${ARG_NAMESPACE} -DFUNCTION=${ARG_FUNCTION} -DSTORAGE=Brotli
            -P ${VELM_EMBED_WRITER}
    DEPENDS ${ARG_DEPENDS} ${VELM_EMBED_WRITER}
    COMMENT "Embedding ${ARG_DIR}" VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
