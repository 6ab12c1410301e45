/*
 * Routes every allocation the grammar runtime makes through four wrappers that end the process
 * when memory runs out, and keeps a per-thread running total of held bytes as malloc_usable_size
 * measures them. use_grammar_allocator installs the wrappers, grammar_bytes_on_this_thread reads
 * the total, and free_grammar_memory frees runtime-owned blocks through the same path so that the
 * total falls.
 */
#include "comments/grammar_memory.h"

#include <malloc.h>
#include <tree_sitter/api.h>

#include <cstdlib>

#include "platform/memory_exhaustion.h"

namespace zerv::remark_planter {

namespace {

// Counted per thread: a read runs on one thread, and a shared count would make each read
// pay for the others running beside it.
thread_local std::int64_t held_here = 0;

std::int64_t usable(void* memory) {
  return memory == nullptr ? 0 : static_cast<std::int64_t>(::malloc_usable_size(memory));
}

void* checked(void* memory, std::size_t size) {
  // A null result for a zero-byte request is not treated as a failure, and usable() counts it as 0
  // bytes.
  if (memory == nullptr && size != 0) platform::exit_for_lack_of_memory();
  held_here += usable(memory);
  return memory;
}

void* grammar_malloc(std::size_t size) { return checked(std::malloc(size), size); }

void* grammar_calloc(std::size_t count, std::size_t size) {
  return checked(std::calloc(count, size), count * size);
}

void* grammar_realloc(void* memory, std::size_t size) {
  // The old block's size has to be read before realloc, because the block may be freed or moved.
  // The total then moves by new size minus old size.
  const std::int64_t before = usable(memory);
  void* moved = std::realloc(memory, size);
  if (moved == nullptr && size != 0) platform::exit_for_lack_of_memory();
  held_here += usable(moved) - before;
  return moved;
}

void grammar_free(void* memory) {
  held_here -= usable(memory);
  std::free(memory);
}

}  // namespace

void use_grammar_allocator() {
  ts_set_allocator(grammar_malloc, grammar_calloc, grammar_realloc, grammar_free);
}

std::int64_t grammar_bytes_on_this_thread() { return held_here; }

void free_grammar_memory(void* memory) { grammar_free(memory); }

}  // namespace zerv::remark_planter
