// Memory that runs out where no caller can catch it. A destructor cannot pass std::bad_alloc
// on (the JSON library's allocates while it frees a value with members), and C code such as
// the grammar runtime has no exceptions at all: without help the process would abort with a
// crash text. Sources are only ever replaced whole, so ending the run there leaves each one
// as it was or as it was written.
#pragma once

namespace zerv::platform {

// Writes "zerv: not enough memory" to standard error and ends the process with status 1,
// at once, allocating nothing.
[[noreturn]] void exit_for_lack_of_memory();

// Makes a std::bad_alloc that would end the process through std::terminate end it through
// exit_for_lack_of_memory() instead. Any other reason for std::terminate ends the process
// as before.
void end_orderly_when_memory_runs_out();

}  // namespace zerv::platform
