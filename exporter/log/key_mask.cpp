/*
 * Copies text, replacing each kKeyTextBytes-byte window that HasKeyForm accepts with
 * kMaskedKeyText.
 */
#include "exporter/log/key_mask.h"

#include "link/device_key.h"

namespace pexu::exporter {

std::string MaskKeyForms(const std::string& text) {
  std::string masked;
  masked.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A match skips its whole window, so "4242-1717-9090-00012" leaves the trailing "2" unmasked.
    if (text.size() - i >= kKeyTextBytes && HasKeyForm(text.substr(i, kKeyTextBytes))) {
      masked += kMaskedKeyText;
      i += kKeyTextBytes;
    } else {
      masked += text[i++];
    }
  }
  return masked;
}

}  // namespace pexu::exporter
