enable_language(C)
# The tree-sitter runtime and the language grammars, from the npm packages pinned in
# grammars/package-lock.json, compiled into one static C library. The sources are generated
# tables: they build without the project's warnings and sanitizers, at -O1, which keeps the
# build short while parsing stays fast; the runtime itself at -O2.
set(ZERV_GRAMMAR_ROOT ${CMAKE_SOURCE_DIR}/grammars/node_modules)
set(ZERV_TS_RUNTIME ${ZERV_GRAMMAR_ROOT}/tree-sitter/vendor/tree-sitter/lib)

# Each grammar: the directory holding its src/ below node_modules.
set(ZERV_GRAMMAR_DIRS
    tree-sitter-bash
    tree-sitter-c
    tree-sitter-c-sharp
    tree-sitter-cpp
    tree-sitter-css
    @sengac/tree-sitter-dart
    tree-sitter-elixir
    @elm-tooling/tree-sitter-elm
    tree-sitter-go
    tree-sitter-haskell
    tree-sitter-html
    tree-sitter-java
    tree-sitter-javascript
    tree-sitter-julia
    @tree-sitter-grammars/tree-sitter-kotlin
    @tree-sitter-grammars/tree-sitter-lua
    tree-sitter-ocaml/grammars/ocaml
    tree-sitter-php/php
    tree-sitter-python
    @eagleoutice/tree-sitter-r
    tree-sitter-ruby
    tree-sitter-rust
    tree-sitter-scala
    tree-sitter-scss
    @derekstride/tree-sitter-sql
    tree-sitter-swift
    tree-sitter-typescript/typescript
    tree-sitter-typescript/tsx
    @tree-sitter-grammars/tree-sitter-xml/xml
    @tree-sitter-grammars/tree-sitter-zig)

# Scanners compiled through a file of ours that includes the grammar's own and mends it.
set(ZERV_SCANNER_FIXES_tree-sitter-sql ${CMAKE_SOURCE_DIR}/cmake/grammar_scanners/sql_scanner.c)

set(zerv_grammar_sources ${ZERV_TS_RUNTIME}/src/lib.c)
foreach(dir ${ZERV_GRAMMAR_DIRS})
  set(src ${ZERV_GRAMMAR_ROOT}/${dir}/src)
  if(NOT EXISTS ${src}/parser.c OR NOT EXISTS ${ZERV_TS_RUNTIME}/src/lib.c)
    message(FATAL_ERROR
            "The language grammars are not fetched (${src}/parser.c is missing).\n"
            "Run: scripts/bootstrap   (or: cd grammars && npm ci --ignore-scripts)")
  endif()
  set(files ${src}/parser.c)
  get_filename_component(name ${dir} NAME)
  foreach(scanner scanner.c scanner.cc)
    if(EXISTS ${src}/${scanner} AND DEFINED ZERV_SCANNER_FIXES_${name})
      list(APPEND files ${ZERV_SCANNER_FIXES_${name}})
    elseif(EXISTS ${src}/${scanner})
      list(APPEND files ${src}/${scanner})
    endif()
  endforeach()
  # Every grammar ships its own copy of tree_sitter/parser.h beside its sources.
  set_source_files_properties(${files} PROPERTIES INCLUDE_DIRECTORIES ${src})
  list(APPEND zerv_grammar_sources ${files})
endforeach()

add_library(zerv_grammars STATIC ${zerv_grammar_sources})
set_target_properties(zerv_grammars PROPERTIES C_STANDARD 11 C_EXTENSIONS ON
                                               POSITION_INDEPENDENT_CODE OFF)
target_include_directories(zerv_grammars PRIVATE ${ZERV_TS_RUNTIME}/src
                           PUBLIC ${ZERV_TS_RUNTIME}/include)
target_compile_options(zerv_grammars PRIVATE -O1 -g0 -w)
# The runtime is small and hot (parse-table lookups during error recovery): full optimisation.
set_source_files_properties(${ZERV_TS_RUNTIME}/src/lib.c PROPERTIES COMPILE_OPTIONS -O2)
