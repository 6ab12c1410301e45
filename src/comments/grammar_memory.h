// Memory for the grammar runtime. The runtime is C: it cannot pass a failed allocation on as
// an exception, and its own allocator aborts the process. Ours ends the run like any other
// memory failure: one line and status 1; sources are only ever replaced whole, so each stays
// as it was or as it was written. It also counts what the runtime holds, so that a read can
// be stopped before it takes more than its allowance.
#pragma once

#include <cstdint>

namespace zerv::remark_planter {

// Makes the grammar runtime allocate through functions that end the process with
// "zerv: not enough memory" and status 1 when memory runs out. Call before any parse.
void use_grammar_allocator();

// The bytes the grammar runtime has allocated on this thread less those it has freed on
// it, as the system's allocator sizes them: what a read on this thread has added is the
// difference between two counts taken around it. Counts only once use_grammar_allocator()
// was called.
std::int64_t grammar_bytes_on_this_thread();

// Frees memory the runtime allocated and handed over (a tree's changed ranges).
void free_grammar_memory(void* memory);

}  // namespace zerv::remark_planter
