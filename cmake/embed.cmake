# embed_file(<file> <symbol>): compiles <file> into the core library as
#   extern const unsigned char <symbol>[]; extern const std::size_t <symbol>_size;
function(embed_file input symbol)
  set(output ${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_generate.cmake
    COMMENT "Embedding ${input}")
  set(ZERV_EMBEDDED_SOURCES ${ZERV_EMBEDDED_SOURCES} ${output} PARENT_SCOPE)
endfunction()
