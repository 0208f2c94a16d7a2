#pragma once
// Installed font families (fontconfig), our stand-in for GDI's font
// enumeration.
#include <string>
#include <vector>

namespace quillery::platform {

// Every family name fontconfig reports, as it reports them (repeats, empty
// names and all); empty when fontconfig cannot be initialised.
std::vector<std::string> font_families();

}  // namespace quillery::platform
