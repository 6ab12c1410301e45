#include "comments/grammar_memory.h"

#include <tree_sitter/api.h>

#include <cstdlib>

#include "platform/memory_exhaustion.h"

namespace zerv::remark_planter {

namespace {

void* checked(void* memory, std::size_t size) {
  if (memory == nullptr && size != 0) platform::exit_for_lack_of_memory();
  return memory;
}

void* grammar_malloc(std::size_t size) { return checked(std::malloc(size), size); }

void* grammar_calloc(std::size_t count, std::size_t size) {
  return checked(std::calloc(count, size), count * size);
}

void* grammar_realloc(void* memory, std::size_t size) {
  return checked(std::realloc(memory, size), size);
}

}  // namespace

void use_grammar_allocator() {
  ts_set_allocator(grammar_malloc, grammar_calloc, grammar_realloc, std::free);
}

}  // namespace zerv::remark_planter
