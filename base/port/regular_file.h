// Opening a file to read that must be a regular file, without ever waiting in open(): a FIFO
// without a writer or a device that blocks is refused instead of hanging the caller.
//
// Thread-safe: any thread may call it at any time.
#ifndef BASE_PORT_REGULAR_FILE_H_
#define BASE_PORT_REGULAR_FILE_H_

#include <stdint.h>

#include <string>

namespace base {

// Opens path read-only with a non-blocking open, keeps it only when it is a regular file, and
// switches the descriptor back to blocking reads. Returns the descriptor (close-on-exec; the
// caller closes it) and, when size is not null, the file's size in *size. Returns -1 when the
// file cannot be opened or is no regular file (a directory, FIFO, device or socket); *why,
// when not null, then says which: "cannot be opened (<the system's text>)" or "is not a
// regular file". Setting *why may throw std::bad_alloc, only once nothing is held open.
int OpenRegularFileForReading(const std::string& path, int64_t* size, std::string* why);

}  // namespace base

#endif  // BASE_PORT_REGULAR_FILE_H_
