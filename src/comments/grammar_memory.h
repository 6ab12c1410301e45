// Memory for the grammar runtime. The runtime is C: it cannot pass a failed allocation on as
// an exception, and its own allocator aborts the process. Ours ends the run like any other
// memory failure: one line and status 1; sources are only ever replaced whole, so each stays
// as it was or as it was written.
#pragma once

namespace zerv::remark_planter {

// Makes the grammar runtime allocate through functions that end the process with
// "zerv: not enough memory" and status 1 when memory runs out. Call before any parse.
void use_grammar_allocator();

}  // namespace zerv::remark_planter
