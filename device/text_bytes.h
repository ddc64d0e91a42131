#ifndef PEXU_DEVICE_TEXT_BYTES_H_
#define PEXU_DEVICE_TEXT_BYTES_H_

// Texts and their bytes, whatever the process's locale says. Command-line
// arguments are UTF-8; a byte that is not part of valid UTF-8 is kept as
// one escape character (U+DC80 to U+DCFF, a lone surrogate that no valid
// UTF-8 decodes to), so that every argument reaches the parser and is
// printed back byte for byte.

#include <string>

#include <wx/string.h>

namespace pexu {

/// The text of an argument's bytes, decoded as UTF-8 with invalid bytes kept
/// as escape characters.
wxString TextFromBytes(const char* bytes, size_t size);

/// The same, appended to `text`: an argument decoded where it is kept, not
/// copied there.
void AppendTextFromBytes(const char* bytes, size_t size, wxString& text);

/// The bytes of a text: UTF-8, escape characters back as the bytes they
/// stand for.
std::string BytesFromText(const wxString& text);

/// The text as strict UTF-8; false when it holds a character that UTF-8
/// cannot encode (an escaped byte or another lone surrogate).
bool StrictUtf8(const wxString& text, std::string* utf8);

}  // namespace pexu

#endif  // PEXU_DEVICE_TEXT_BYTES_H_
