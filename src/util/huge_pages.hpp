#pragma once

// Large buffers that are filled once from end to end (an answer's body, the ends its check
// notes) are best backed by the kernel's 2 MiB pages: a 100 MB body otherwise costs some 25,000
// page faults, which on a virtual machine take longer than the download itself.

#include <cstddef>

namespace tolvex {

// Asks the kernel to back the whole 2 MiB pages inside [data, data + size) with huge pages,
// where it offers them on request. Only a hint: nothing changes when it is refused.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace tolvex
