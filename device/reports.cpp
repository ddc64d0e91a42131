#include "device/reports.h"

#include <iterator>

#include "device/decimal.h"
#include "device/output.h"

namespace pexu {
namespace {

uint64_t Slot(const MessageBuffer& reply, size_t array_offset, size_t slot) {
  return reply.Field(SlotOffset(array_offset, slot));
}

// Slots a verbose list shows: as many as the count says, but never more than
// the record holds, however large the device's count is.
size_t ShownSlots(uint64_t count) {
  return count < kSlots ? static_cast<size_t>(count) : kSlots;
}

// Yes only for exactly the yes value; every other value, 2 included, means no.
bool IsYes(uint64_t value) { return value == kYes; }

// The printed name of a value of a value set.
struct ValueName {
  uint64_t value;
  const char* name;
};

// The name of `value`, compared in all its 64 bits, or the fallback.
template <size_t N>
const char* NameOf(const ValueName (&names)[N], uint64_t value, const char* fallback) {
  for (const ValueName& entry : names)
    if (entry.value == value) return entry.name;
  return fallback;
}

const ValueName kDetectionModeNames[] = {
    {kStatic, "STATIC\n"},
    {kEntering, "ENTERING\n"},
    {kLeaving, "LEAVING\n"},
    {kLeavingDisjointManual, "LEAVING_DISJOINT_MANUAL\n"},
    {kLeavingDisjointAutomatic, "LEAVING_DISJOINT_AUTOMATIC\n"},
};
static_assert(std::size(kDetectionModeNames) == kDetectionModes, "a detection mode without name");
// The device's documented spelling, kept as users' scripts expect it.
const char kUnknownDetectionMode[] = "unknwon\n";

const ValueName kLatestErrorNames[] = {
    {kErrorNone, "RC_ERROR_NONE\n"},
    {kErrorMaximumPassingTimeOverrun, "RC_ERROR_MAXIMUM_PASSING_TIME_OVERRUN\n"},
    {kErrorCheckDevice, "RC_ERROR_CHECK_DEVICE\n"},
    {kErrorOther, "RC_ERROR_OTHER\n"},
};
static_assert(std::size(kLatestErrorNames) == kLatestErrors, "a latest error without name");
const char kUnknownLatestError[] = "unknown\n";

// A verbose line made of a label, the field's value and the line end.
struct Label {
  const char* text;
  size_t offset;
};

void AppendLabelled(const MessageBuffer& reply, const Label& label, wxString& out) {
  out += label.text;
  out += Decimal(reply.Field(label.offset));
  out += '\n';
}

// Terse lines either follow every value with a blank or put blanks between.
enum class Blanks { kAfterEach, kBetween };

// Most values on one terse line: get_config_channels's six per slot.
constexpr size_t kMaxTerseValues = kSlots * std::size(kChannelArgumentOrder);

// A terse line, built as ASCII on the stack and appended to a text in one
// piece: no list of the values, no temporary string.
template <Blanks blanks>
class TerseLine {
 public:
  void Add(uint64_t value) {
    // Room for a value, its blank and the line end; never short, as no
    // report has more values than the longest line holds.
    if (at_ > chars_ + kCapacity - (kMaxDecimalDigits + 2)) return;
    if (blanks == Blanks::kBetween && at_ != chars_) *at_++ = ' ';
    at_ = PutDecimal(at_, value);
    if (blanks == Blanks::kAfterEach) *at_++ = ' ';
  }

  void AppendTo(wxString& out) {
    *at_++ = '\n';
    wchar_t wide[kCapacity];
    const size_t size = at_ - chars_;
    for (size_t i = 0; i < size; ++i) wide[i] = wchar_t(chars_[i]);
    out.append(wide, size);
  }

 private:
  static constexpr size_t kCapacity = kMaxTerseValues * (kMaxDecimalDigits + 1) + 1;
  char chars_[kCapacity];
  char* at_ = chars_;
};

bool FormatVersion(const MessageBuffer& reply, bool verbose, bool is_entry0,
                   wxString& out) {
  const uint64_t version = reply.Field(field::version::kInterfaceVersion);
  if (verbose)
    out += "interface_version: " + Decimal(version) + "\n";
  else if (!is_entry0)
    out += Decimal(version) + "\n";
  if (version == kRequiredInterfaceVersion) return true;
  out += "wrong interface version\n";
  return false;
}

const Label kInfoLabels[] = {
    {"serial_number:    ", field::info::kSerialNumber},
    {"channels_count:   ", field::info::kChannelsCount},
    {"outputs_count:    ", field::info::kOutputsCount},
};

void FormatInfo(const MessageBuffer& reply, bool verbose, wxString& out) {
  using namespace field::info;
  if (verbose) {
    for (const auto& label : kInfoLabels) AppendLabelled(reply, label, out);
    const size_t shown = ShownSlots(reply.Field(kOutputsCount));
    for (size_t i = 0; i < shown; ++i)
      out += "output " + Decimal(i + 1) + ": number: " + Decimal(Slot(reply, kOutputNumber, i)) +
             "\n";
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  for (const auto& label : kInfoLabels) line.Add(reply.Field(label.offset));
  for (size_t i = 0; i < kSlots; ++i) line.Add(Slot(reply, kOutputNumber, i));
  line.AppendTo(out);
}

// Every sensor label fills 39 characters, so the values start in column 40.
const char kDetectionModeLabel[] = "detection_mode:                        ";
const Label kSensorLabels[] = {
    {"minimum_allowed_passing_time_in_us:    ",
     field::sensor::kMinimumAllowedPassingTimeInUs},
    {"maximum_allowed_passing_time_in_100ms: ",
     field::sensor::kMaximumAllowedPassingTimeIn100ms},
    {"minimum_allowed_size_in_100um:         ",
     field::sensor::kMinimumAllowedSizeIn100um},
};

void FormatSensor(const MessageBuffer& reply, bool verbose, wxString& out) {
  const uint64_t mode = reply.Field(field::sensor::kDetectionMode);
  if (verbose) {
    out += kDetectionModeLabel;
    out += NameOf(kDetectionModeNames, mode, kUnknownDetectionMode);
    for (const auto& label : kSensorLabels) AppendLabelled(reply, label, out);
    return;
  }
  TerseLine<Blanks::kBetween> line;
  line.Add(mode);
  for (const auto& label : kSensorLabels) line.Add(reply.Field(label.offset));
  line.AppendTo(out);
}

// Behind "channel N: " the label of each per-channel value after the channel
// number fills 40 characters. The labels follow the order that the reports
// and the put_config_channels= arguments share (passing time before area).
const char* const kChannelLabels[] = {
    "minimum_size_in_100um:                  ",
    "minimum_passing_time_in_us:             ",
    "minimum_area_in_us_x_100um:             ",
    "gap_suppression_time_in_us:             ",
    "minimum_expected_passing_time_in_100us: ",
};
static_assert(std::size(kChannelLabels) + 1 == std::size(kChannelArgumentOrder),
              "one label for each per-channel value after the number");

// Offset of the array of per-channel value k (0 is the channel number).
size_t ChannelArray(size_t k) { return kChannelArgumentOrder[k]; }

void FormatChannels(const MessageBuffer& reply, bool verbose, wxString& out) {
  const uint64_t count = reply.Field(field::channels::kChannelsCount);
  if (verbose) {
    out += "channels count:                                    " + Decimal(count) + "\n";
    for (size_t i = 0; i < ShownSlots(count); ++i) {
      const wxString prefix = "channel " + Decimal(Slot(reply, ChannelArray(0), i)) + ": ";
      for (size_t k = 1; k < std::size(kChannelArgumentOrder); ++k)
        out += prefix + kChannelLabels[k - 1] + Decimal(Slot(reply, ChannelArray(k), i)) + "\n";
    }
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  for (size_t i = 0; i < kSlots; ++i)
    for (size_t k = 0; k < std::size(kChannelArgumentOrder); ++k)
      line.Add(Slot(reply, ChannelArray(k), i));
  line.AppendTo(out);
}

void FormatOutputs(const MessageBuffer& reply, bool verbose, wxString& out) {
  using namespace field::outputs;
  const uint64_t count = reply.Field(kOutputsCount);
  if (verbose) {
    out += "outputs count:      " + Decimal(count) + "\n";
    for (size_t i = 0; i < ShownSlots(count); ++i)
      out += "output " + Decimal(Slot(reply, kOutputNumber, i)) + ": quantity: " +
             Decimal(Slot(reply, kQuantity, i)) + "\n";
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  line.Add(count);
  for (size_t i = 0; i < kSlots; ++i) {
    line.Add(Slot(reply, kOutputNumber, i));
    line.Add(Slot(reply, kQuantity, i));
  }
  line.AppendTo(out);
}

void FormatStatus(const MessageBuffer& reply, bool verbose, wxString& out) {
  using namespace field::status;
  const bool running = IsYes(reply.Field(kRunning));
  const bool signal_ok = IsYes(reply.Field(kSignalStengthOk));
  const uint64_t latest_error = reply.Field(kLatestError);
  const uint64_t channels_count = reply.Field(kChannelsCount);
  const uint64_t outputs_count = reply.Field(kOutputsCount);
  if (verbose) {
    out += wxString("running:              ") + (running ? "YES" : "NO") + "\n";
    out += wxString("signal_stength_ok:    ") + (signal_ok ? "YES" : "NO") + "\n";
    out += "latest_error:         ";
    out += NameOf(kLatestErrorNames, latest_error, kUnknownLatestError);
    // Channel counters carry no channel number; they are known by position.
    for (size_t i = 0; i < ShownSlots(channels_count); ++i)
      out += "channel_count[" + Decimal(i + 1) + "]:     " +
             Decimal(Slot(reply, kChannelCount, i)) + "\n";
    for (size_t i = 0; i < ShownSlots(outputs_count); ++i)
      out += "output " + Decimal(Slot(reply, kOutputNumber, i)) + ": count:      " +
             Decimal(Slot(reply, kCount, i)) + "\n";
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  line.Add(running ? 1 : 0);
  line.Add(signal_ok ? 1 : 0);
  line.Add(latest_error);
  line.Add(channels_count);
  for (size_t i = 0; i < kSlots; ++i) line.Add(Slot(reply, kChannelCount, i));
  line.Add(outputs_count);
  for (size_t i = 0; i < kSlots; ++i) {
    line.Add(Slot(reply, kOutputNumber, i));
    line.Add(Slot(reply, kCount, i));
  }
  line.AppendTo(out);
}

const Label kTimerLabels[] = {
    {"object_detection_timer_in_us: ", field::timer::kObjectDetectionTimerInUs},
    {"general_purpose_timer_in_us:  ", field::timer::kGeneralPurposeTimerInUs},
};

void FormatTimer(const MessageBuffer& reply, bool verbose, wxString& out) {
  if (verbose) {
    for (const auto& label : kTimerLabels) AppendLabelled(reply, label, out);
    return;
  }
  TerseLine<Blanks::kBetween> line;
  for (const auto& label : kTimerLabels) line.Add(reply.Field(label.offset));
  line.AppendTo(out);
}

// The queries whose report only prints; get_version also checks the reply.
struct PrintOnlyReport {
  CommandCode code;
  void (*format)(const MessageBuffer& reply, bool verbose, wxString& out);
};

const PrintOnlyReport kPrintOnlyReports[] = {
    {kGetInfo, FormatInfo},
    {kGetConfigSensor, FormatSensor},
    {kGetConfigChannels, FormatChannels},
    {kGetConfigOutputs, FormatOutputs},
    {kGetStatus, FormatStatus},
    {kGetTimer, FormatTimer},
};

}  // namespace

bool FormatQueryReport(CommandCode code, const MessageBuffer& reply, bool verbose,
                       bool is_entry0, wxString& out) {
  if (code == kGetVersion) return FormatVersion(reply, verbose, is_entry0, out);
  for (const auto& report : kPrintOnlyReports) {
    if (report.code == code) {
      report.format(reply, verbose, out);
      break;
    }
  }
  return true;
}

bool PrintQueryReport(CommandCode code, const MessageBuffer& reply, bool verbose,
                      bool is_entry0) {
  // One text for every report of the run: emptied, it keeps its room, so
  // that a report does not allocate it anew.
  static wxString& text = *new wxString;
  text.clear();
  const bool goes_on = FormatQueryReport(code, reply, verbose, is_entry0, text);
  Print(text);
  return goes_on;
}

}  // namespace pexu
