# Generates one C++ source that holds every file under tpl/ as a byte array, keyed by its
# path relative to the source root ("tpl/versionInfo").
function(zc_embed_templates output root files)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DROOT=${root} "-DFILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedScript.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/EmbedScript.cmake
    COMMENT "Embedding the template tree"
    VERBATIM)
endfunction()
