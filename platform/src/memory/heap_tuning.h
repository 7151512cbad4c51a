// Process-wide heap settings for a long-running program that rebuilds large values often.
#pragma once

namespace quillon::platform {

// Every change to a session refolds its formed document, a value of several megabytes for a long
// session. By default the C library hands freed blocks of that size back to the kernel and the next
// fold pays a page fault for every page it touches again (most of the fold's time in a long session).
// This keeps freed memory in the process for reuse instead. Call once at start-up, before threads.
void keep_freed_memory_for_reuse();

}  // namespace quillon::platform
