#include "device/text_bytes.h"

namespace pexu {
namespace {

// An invalid byte b (0x80 to 0xFF) is kept as the character 0xDC00 + b.
constexpr uint32_t kEscapeBase = 0xDC00;
constexpr uint32_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsEscape(uint32_t c) { return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF; }

// Length of the valid UTF-8 sequence at `p` (at most `left` bytes) and its
// code point; 0 when the bytes there are not valid UTF-8.
size_t DecodeOne(const unsigned char* p, size_t left, uint32_t* code) {
  const unsigned char lead = p[0];
  size_t length;
  uint32_t value, least;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3F);
  }
  // No overlong forms, no surrogates, nothing beyond U+10FFFF.
  if (value < least || IsSurrogate(value) || value > 0x10FFFF) return 0;
  *code = value;
  return length;
}

// Collects decoded characters and appends them to a text in pieces (one
// append for many characters costs less than one for each); Flush appends
// the rest.
class WideAppender {
 public:
  explicit WideAppender(wxString& text) : text_(text) {}

  void Add(uint32_t c) {
#if defined(_WIN32)
    // wchar_t holds UTF-16 there: characters beyond the first plane are pairs.
    if (c >= 0x10000) {
      c -= 0x10000;
      Put(wchar_t(0xD800 + (c >> 10)));
      Put(wchar_t(0xDC00 + (c & 0x3FF)));
      return;
    }
#endif
    Put(wchar_t(c));
  }

  void Flush() {
    if (size_ > 0) text_.append(units_, size_);
    size_ = 0;
  }

 private:
  void Put(wchar_t unit) {
    if (size_ == kCapacity) Flush();
    units_[size_++] = unit;
  }

  static constexpr size_t kCapacity = 64;
  wxString& text_;
  wchar_t units_[kCapacity];
  size_t size_ = 0;
};

void AppendUtf8(uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Calls `each(code point)` for every character of the text from unit
// `first` on, joining the UTF-16 pairs of platforms whose wchar_t has 16
// bits.
template <typename Each>
void ForEachCodePoint(const wxString& text, size_t first, Each each) {
  // Where wxString keeps wchar_t, its length counts them.
  const wchar_t* units = text.wc_str();
  const size_t size = text.length();
  for (size_t i = first; i < size; ++i) {
    uint32_t c = uint32_t(units[i]);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < size) {
      const uint32_t low = uint32_t(units[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    each(c);
  }
}

}  // namespace

wxString TextFromBytes(const char* bytes, size_t size) {
  wxString text;
  AppendTextFromBytes(bytes, size, text);
  return text;
}

void AppendTextFromBytes(const char* bytes, size_t size, wxString& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  text.reserve(text.length() + size);
  WideAppender append(text);
  for (size_t at = 0; at < size;) {
    uint32_t code = 0;
    const size_t length = DecodeOne(p + at, size - at, &code);
    if (length == 0) {
      append.Add(kEscapeBase + p[at]);
      ++at;
    } else {
      append.Add(code);
      at += length;
    }
  }
  append.Flush();
}

std::string BytesFromText(const wxString& text) {
  // ASCII, the common case, is copied unit by unit; from the first other
  // character on, each is encoded.
  const wchar_t* units = text.wc_str();
  const size_t size = text.length();
  std::string out(size, '\0');
  size_t ascii = 0;
  while (ascii < size && uint32_t(units[ascii]) < 0x80) {
    out[ascii] = char(units[ascii]);
    ++ascii;
  }
  if (ascii == size) return out;
  out.resize(ascii);
  ForEachCodePoint(text, ascii, [&out](uint32_t c) {
    if (IsEscape(c))
      out += char(c - kEscapeBase);
    else
      AppendUtf8(IsSurrogate(c) ? kReplacement : c, out);
  });
  return out;
}

bool StrictUtf8(const wxString& text, std::string* utf8) {
  bool encodable = true;
  std::string out;
  ForEachCodePoint(text, 0, [&](uint32_t c) {
    if (IsSurrogate(c) || c > 0x10FFFF)
      encodable = false;
    else
      AppendUtf8(c, out);
  });
  if (encodable) *utf8 = std::move(out);
  return encodable;
}

}  // namespace pexu
