// How a sentence for the operator names a file: by what the operator knows,
// never by the descriptor path (/proc/self/fd/N) that the media layer reads
// a saved or opened file through. Every descriptor path the media layer
// makes, and every sentence that names a file, goes through here.
#pragma once

#include <string>

namespace media {

// A path that reads exactly the open descriptor `fd`, for the calls that
// take a path; sentences name it `name` (the name it was opened or saved
// by) until ForgetDescriptor(fd). Any thread.
std::string DescriptorPath(int fd, const std::string& name);
// Called before `fd` is closed, since its number will be used again.
void ForgetDescriptor(int fd);

// `path` in double quotes, as the operator knows it. A descriptor path
// becomes the name given to DescriptorPath, or else the file it reads,
// relative to the working folder when the file lies in it; any other path
// stays as it was given. Leaves errno as it was, so that one expression may
// name the file and give the system's reason. Any thread.
std::string QuotedFileName(const std::string& path);

}  // namespace media
