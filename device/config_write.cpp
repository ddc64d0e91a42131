#include "device/config_write.h"

#include <cstring>
#include <vector>

#include <wx/tokenzr.h>

#include "device/output.h"

namespace pexu {
namespace {

// The numbers of a configuration write are separated by these characters.
const char kArgumentDelimiters[] = " \t\r\n";

const char kParameterCountError[] = "ERROR: invalid parameter count\n";
// The device's documented wording, for the outputs write as well.
const char kSlotCountError[] = "ERROR: invalid challes count\n";

bool IsLeadingSpace(wxUniChar::value_type c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(wxUniChar::value_type c) { return c >= '0' && c <= '9'; }

// A converted argument goes to the device sign-extended: -1 sets all 64 bits.
uint64_t Widen(int32_t value) {
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

std::vector<wxString> SplitArguments(const wxString& argument_text) {
  std::vector<wxString> tokens;
  wxStringTokenizer tokenizer(argument_text, kArgumentDelimiters);
  while (tokenizer.HasMoreTokens()) tokens.push_back(tokenizer.GetNextToken());
  return tokens;
}

// A write whose arguments after the leading count fill `per_slot` arrays,
// slot by slot, in the order of `arrays`.
struct SlotLayout {
  CommandCode code;
  const size_t* arrays;
  uint32_t per_slot;
  size_t count_offset;
};

const SlotLayout kSlotLayouts[] = {
    {kPutConfigChannels, kChannelArgumentOrder, 6, field::channels::kChannelsCount},
    {kPutConfigOutputs, kOutputArgumentOrder, 2, field::outputs::kOutputsCount},
};

// The sensor write is four plain values, one after the other.
const size_t kSensorArgumentOrder[] = {
    field::sensor::kDetectionMode,
    field::sensor::kMinimumAllowedPassingTimeInUs,
    field::sensor::kMaximumAllowedPassingTimeIn100ms,
    field::sensor::kMinimumAllowedSizeIn100um,
};
constexpr uint32_t kSensorArguments = 4;

// Zeroes every request byte from `from` up to the request size, so that no
// slot left unused carries what an earlier message put there.
void ClearRequest(MessageBuffer& buffer, size_t from, size_t request_size) {
  std::memset(buffer.bytes + from, 0, request_size - from);
}

bool FillSensor(const std::vector<wxString>& tokens, MessageBuffer& buffer,
                wxString& error) {
  if (tokens.size() != kSensorArguments) {
    error += kParameterCountError;
    return false;
  }
  for (uint32_t k = 0; k < kSensorArguments; ++k)
    buffer.SetField(kSensorArgumentOrder[k], Widen(ConvertArgument(tokens[k])));
  return true;
}

bool FillSlots(const SlotLayout& layout, size_t request_size,
               const std::vector<wxString>& tokens, MessageBuffer& buffer,
               wxString& error) {
  // Counted in unsigned 32-bit arithmetic: with no tokens at all c - 1 wraps
  // around to a huge slot count, which the check then refuses.
  const uint32_t c = static_cast<uint32_t>(tokens.size());
  const uint32_t n = (c - 1u) / layout.per_slot;
  if (n > kSlots || c != layout.per_slot * n + 1u) {
    error += kParameterCountError;
    return false;
  }
  buffer.SetField(layout.count_offset, Widen(ConvertArgument(tokens[0])));
  if (buffer.Field(layout.count_offset) != n) {
    error += kSlotCountError;
    return false;
  }
  ClearRequest(buffer, layout.count_offset + 8, request_size);
  size_t token = 1;
  for (uint32_t slot = 0; slot < n; ++slot)
    for (uint32_t k = 0; k < layout.per_slot; ++k)
      buffer.SetField(SlotOffset(layout.arrays[k], slot),
                      Widen(ConvertArgument(tokens[token++])));
  return true;
}

}  // namespace

int32_t ConvertArgument(const wxString& token) {
  // Magnitudes beyond this are clamped; it is one past INT32_MAX.
  constexpr uint64_t kLimit = 2147483648u;
  wxString::const_iterator it = token.begin();
  const wxString::const_iterator end = token.end();
  while (it != end && IsLeadingSpace((*it).GetValue())) ++it;
  bool negative = false;
  if (it != end && ((*it) == '+' || (*it) == '-')) {
    negative = (*it) == '-';
    ++it;
  }
  uint64_t magnitude = 0;
  for (; it != end && IsDigit((*it).GetValue()); ++it) {
    // Once past the limit the value stays there; no further digit can bring
    // it back, and the multiplication below cannot overflow 64 bits.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + ((*it).GetValue() - '0');
  }
  if (negative)
    return magnitude >= kLimit ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}

bool FillConfigWrite(CommandCode code, const wxString& argument_text,
                     MessageBuffer& buffer, wxString& error) {
  const CommandInfo* command = FindCommand(code);
  if (command == nullptr || command->kind != CommandKind::kConfigWrite) return false;
  const std::vector<wxString> tokens = SplitArguments(argument_text);
  if (code == kPutConfigSensor) return FillSensor(tokens, buffer, error);
  for (const auto& layout : kSlotLayouts)
    if (layout.code == code)
      return FillSlots(layout, command->request_size, tokens, buffer, error);
  return false;
}

bool PrepareConfigWrite(CommandCode code, const wxString& parameter,
                        MessageBuffer& buffer) {
  const CommandInfo* command = FindCommand(code);
  if (command == nullptr) return false;
  // The numbers follow the command word and its "=".
  const wxString argument_text = parameter.Mid(std::strlen(command->word));
  wxString error;
  const bool prepared = FillConfigWrite(code, argument_text, buffer, error);
  Print(error);
  return prepared;
}

}  // namespace pexu
