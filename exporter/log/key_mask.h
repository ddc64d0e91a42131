#ifndef PEXU_EXPORTER_LOG_KEY_MASK_H_
#define PEXU_EXPORTER_LOG_KEY_MASK_H_

// Keeping key texts out of errors and log lines: whatever has the form of
// a key text is masked, whether it is a key or not.

#include <string>

namespace pexu::exporter {

/// What a masked key text reads.
constexpr char kMaskedKeyText[] = "****-****-****-****";

/// The text with every 19 bytes that have the form of a key text (dashes
/// at bytes 4, 9 and 14) replaced by kMaskedKeyText, from left to right.
std::string MaskKeyForms(const std::string& text);

}  // namespace pexu::exporter

#endif  // PEXU_EXPORTER_LOG_KEY_MASK_H_
