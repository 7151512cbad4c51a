// A scope for calls into a library that keeps what they allocate for the life of the process but later
// loses the pointer without freeing it (GDK replaces its copy of the program class at start-up).
// LeakSanitizer does not report blocks allocated inside the scope; the libraries are built without frame
// pointers, so a suppression could only name the allocator (GLib), hiding leaks of our own. Nothing in
// other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillon::platform {

class LibraryKeptAllocations {
 public:
#if defined(__SANITIZE_ADDRESS__)
  LibraryKeptAllocations() { __lsan_disable(); }
  ~LibraryKeptAllocations() { __lsan_enable(); }
#else
  LibraryKeptAllocations() {}
#endif
  LibraryKeptAllocations(const LibraryKeptAllocations&) = delete;
  LibraryKeptAllocations& operator=(const LibraryKeptAllocations&) = delete;
};

}  // namespace quillon::platform
