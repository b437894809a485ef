// The program's text is UTF-8; Windows' calls take UTF-16. Every path or
// name handed to a Windows call goes through here.
#pragma once

#include <string>

namespace media {

std::wstring WideText(const std::string& text);
std::string Utf8Text(const std::wstring& text);

}  // namespace media
