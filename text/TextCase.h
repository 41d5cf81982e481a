#pragma once

#include <string>
#include <string_view>

namespace halvern {

// Letter case of text in the local code page (Windows-1252): A-Z and the
// accented and other letters of the code page, such as Ç/ç, Š/š and Ÿ/ÿ.

// `text` with every letter in lower case; equal for texts that SameText
// finds equal, so it serves as the key of a case-insensitive index.
std::string LowerCaseText(std::string_view text);

// Equality of two texts without regard to the case of their letters.
bool SameText(std::string_view a, std::string_view b);

}  // namespace halvern
