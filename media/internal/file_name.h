// How a sentence for the operator names a file: by what the operator knows,
// never by the descriptor path (/proc/self/fd/N) that the media layer reads
// a saved or opened file through. Every sentence that names a file takes
// the name from here.
#pragma once

#include <string>

namespace media {

// `path` in double quotes, as the operator knows it. A descriptor path
// becomes the name of the file it reads, relative to the working folder
// when the file lies in it ("LastAnnouncement.wav"); any other path stays
// as it was given. Leaves errno as it was, so that one expression may name
// the file and give the system's reason.
std::string QuotedFileName(const std::string& path);

}  // namespace media
