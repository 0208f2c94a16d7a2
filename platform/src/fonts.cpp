#include "quillery/platform/fonts.hpp"

#include <fontconfig/fontconfig.h>

namespace quillery::platform {

std::vector<std::string> font_families() {
    std::vector<std::string> names;
    // The process's shared configuration: loaded once, so later listings
    // cost only the walk over the fonts.
    if (!FcInit()) return names;
    FcConfig* config = FcConfigGetCurrent();
    if (!config) return names;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            // A font may carry its family in several languages; each is a name.
            FcChar8* family = nullptr;
            for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
                names.emplace_back(reinterpret_cast<const char*>(family));
        }
        FcFontSetDestroy(fonts);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
    return names;
}

}  // namespace quillery::platform
