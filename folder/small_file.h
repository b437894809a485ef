// small_file.h: a small text file of the working folder read whole, such as
// the choice of rooms, which is read on the GUI thread before every
// announcement. Whatever sits under the file's name (a FIFO, a device, a
// socket, a folder, a link to any of them, or a huge file) must neither hold
// that thread up nor fill the memory: only a regular file is read, it is
// opened without waiting for a writer, and no more than `limit` bytes.
#ifndef PARLARO_FOLDER_SMALL_FILE_H
#define PARLARO_FOLDER_SMALL_FILE_H

#include <cstddef>
#include <string>

#include "parlaro/result.h"

namespace folder {

// The text of `path`, a regular file of at most `limit` bytes. Fails
// (BadFile, a sentence naming `path`) for anything else; a file that is not
// there fails with Failure::Usage, so that a caller can take it as empty.
parlaro::ResultWith<std::string> ReadSmallFile(const std::string& path, size_t limit);

}  // namespace folder

#endif  // PARLARO_FOLDER_SMALL_FILE_H
