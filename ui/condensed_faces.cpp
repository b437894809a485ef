// condensed_faces.cpp: asks fontconfig for its faces in order of preference
// and keeps the condensed ones.
#include "ui/condensed_faces.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace {

// A number fontconfig keeps as an integer or, for some fonts, as a double.
double NumberOf(FcPattern* face, const char* object, double otherwise) {
    FcValue value;
    if (FcPatternGet(face, object, 0, &value) != FcResultMatch) return otherwise;
    if (value.type == FcTypeInteger) return value.u.i;
    if (value.type == FcTypeDouble) return value.u.d;
    return otherwise;
}

bool IsPlainCondensedFace(FcPattern* face) {
    const double width = NumberOf(face, FC_WIDTH, FC_WIDTH_NORMAL);
    const double weight = NumberOf(face, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcBool outline = FcTrue;
    FcPatternGetBool(face, FC_OUTLINE, 0, &outline);
    return width < FC_WIDTH_NORMAL && width >= FC_WIDTH_EXTRACONDENSED &&
           NumberOf(face, FC_SLANT, FC_SLANT_ROMAN) == FC_SLANT_ROMAN && weight >= FC_WEIGHT_BOOK &&
           weight <= FC_WEIGHT_MEDIUM &&
           NumberOf(face, FC_SPACING, FC_PROPORTIONAL) == FC_PROPORTIONAL && outline;
}

// `family` condensed, with fontconfig's rules and defaults applied, as the
// toolkit asks for a face: the caller destroys it.
FcPattern* CondensedPattern(const std::string& family) {
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(wanted, FC_WIDTH, FC_WIDTH_CONDENSED);
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    return wanted;
}

// A condensed face often shares its first family name with the normal face
// ("DejaVu Sans") and names itself last ("DejaVu Sans Condensed").
std::string MostSpecificFamily(FcPattern* face) {
    std::string family;
    FcChar8* name = nullptr;
    for (int i = 0; FcPatternGetString(face, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
        family = reinterpret_cast<const char*>(name);
    }
    return family;
}

}  // namespace

std::vector<std::string> CondensedFamilies(const std::string& family) {
    std::vector<std::string> families;
    if (!FcInit()) return families;
    FcPattern* wanted = CondensedPattern(family);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, wanted, FcFalse, nullptr, &result);
    for (int i = 0; sorted && i < sorted->nfont; ++i) {
        if (!IsPlainCondensedFace(sorted->fonts[i])) continue;
        const std::string name = MostSpecificFamily(sorted->fonts[i]);
        if (!name.empty() && std::find(families.begin(), families.end(), name) == families.end()) {
            families.push_back(name);
        }
    }
    if (sorted) FcFontSetSortDestroy(sorted);
    FcPatternDestroy(wanted);
    return families;
}
