// condensed_faces.h: the narrow faces fontconfig has, for texts that do not
// fit the window's fixed layout in its own face.
#ifndef PARLARO_UI_CONDENSED_FACES_H
#define PARLARO_UI_CONDENSED_FACES_H

#include <string>
#include <vector>

// The family names of the regular, upright, proportional outline faces
// narrower than normal that fontconfig has, nearest to `family` first
// (fontconfig's own order: the family, then its generic family's
// preferences). Each face's most specific name ("DejaVu Sans Condensed"):
// the toolkit's fonts carry no width, so a face is asked for by its name
// alone. Empty when there are none, as with only fonts-dejavu-core.
std::vector<std::string> CondensedFamilies(const std::string& family);

#endif  // PARLARO_UI_CONDENSED_FACES_H
