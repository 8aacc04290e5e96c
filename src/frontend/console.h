// Console text: what the program prints for the user on standard output and
// standard error. Text that cannot be written (a closed pipe, a hung-up
// terminal) is dropped; it never stops the encoding.
#pragma once

#include <cstddef>

namespace vantrel {

// Makes sure descriptors 0, 1 and 2 are open, so that no file opened later
// takes their place and receives console text: 0 and 2 on /dev/null where
// they were closed, 1 on a pipe without a reader, which fails every write.
// Returns false when they cannot be opened.
bool open_standard_descriptors();
// Standard output was closed when open_standard_descriptors ran: a stream
// sent to "-" has nowhere to go.
bool standard_output_closed_at_start();

// Writes the n bytes to fd. After a write to one of the standard descriptors
// has failed for good, nothing more is written to it.
void console_write(int fd, const char* text, size_t n);
void console_text(int fd, const char* text);

// False once a write to standard descriptor fd has failed for good.
bool console_writable(int fd);

}  // namespace vantrel
