#pragma once
// Room for large buffers laid out for huge pages.  Fresh memory is faulted
// in a page at a time as it is first written, and each fault costs more than
// copying the page (far more on some virtual machines); 2 MiB pages make the
// faults few.

#include <cstddef>
#include <string>

namespace tavrik::platform {

// Reserves room for at least `size` bytes in `buffer` (which is empty), on
// huge pages where the system allows; best effort.
void ReserveLarge(std::string& buffer, std::size_t size);

}  // namespace tavrik::platform
