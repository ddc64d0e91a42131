#include "device/reports.h"

#include <iterator>
#include <string>
#include <vector>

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

// The line is built as ASCII and appended to `out` in one piece.
void AppendTerseLine(const std::vector<uint64_t>& values, Blanks blanks,
                     wxString& out) {
  std::string line(values.size() * (kMaxDecimalDigits + 1) + 1, '\0');
  char* at = line.data();
  for (size_t i = 0; i < values.size(); ++i) {
    if (blanks == Blanks::kBetween && i > 0) *at++ = ' ';
    at = PutDecimal(at, values[i]);
    if (blanks == Blanks::kAfterEach) *at++ = ' ';
  }
  *at++ = '\n';
  out += wxString::FromAscii(line.data(), at - line.data());
}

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
  std::vector<uint64_t> values;
  for (const auto& label : kInfoLabels) values.push_back(reply.Field(label.offset));
  for (size_t i = 0; i < kSlots; ++i) values.push_back(Slot(reply, kOutputNumber, i));
  AppendTerseLine(values, Blanks::kAfterEach, out);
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
  std::vector<uint64_t> values{mode};
  for (const auto& label : kSensorLabels) values.push_back(reply.Field(label.offset));
  AppendTerseLine(values, Blanks::kBetween, out);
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
  std::vector<uint64_t> values;
  for (size_t i = 0; i < kSlots; ++i)
    for (size_t k = 0; k < std::size(kChannelArgumentOrder); ++k)
      values.push_back(Slot(reply, ChannelArray(k), i));
  AppendTerseLine(values, Blanks::kAfterEach, out);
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
  std::vector<uint64_t> values{count};
  for (size_t i = 0; i < kSlots; ++i) {
    values.push_back(Slot(reply, kOutputNumber, i));
    values.push_back(Slot(reply, kQuantity, i));
  }
  AppendTerseLine(values, Blanks::kAfterEach, out);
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
  std::vector<uint64_t> values{running ? 1u : 0u, signal_ok ? 1u : 0u, latest_error,
                               channels_count};
  for (size_t i = 0; i < kSlots; ++i) values.push_back(Slot(reply, kChannelCount, i));
  values.push_back(outputs_count);
  for (size_t i = 0; i < kSlots; ++i) {
    values.push_back(Slot(reply, kOutputNumber, i));
    values.push_back(Slot(reply, kCount, i));
  }
  AppendTerseLine(values, Blanks::kAfterEach, out);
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
  std::vector<uint64_t> values;
  for (const auto& label : kTimerLabels) values.push_back(reply.Field(label.offset));
  AppendTerseLine(values, Blanks::kBetween, out);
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
  wxString text;
  const bool goes_on = FormatQueryReport(code, reply, verbose, is_entry0, text);
  Print(text);
  return goes_on;
}

}  // namespace pexu
