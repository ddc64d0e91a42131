#ifndef PEXU_FUZZ_SHOW_TEXT_H_
#define PEXU_FUZZ_SHOW_TEXT_H_

// For the fuzz targets that test code with wxWidgets texts.

#include <string>

#include <wx/string.h>

namespace pexu::fuzz {

/// The text as UTF-8, for comparisons and messages.
inline std::string Show(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

}  // namespace pexu::fuzz

#endif  // PEXU_FUZZ_SHOW_TEXT_H_
