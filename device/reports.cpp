#include "device/reports.h"

#include <iterator>

#include "device/decimal.h"
#include "device/output.h"
#include "device/reply_values.h"

namespace pexu {
namespace {

// A verbose line made of a label, a value of the decoded reply `Values` and
// the line end.
template <typename Values>
struct Label {
  const char* text;
  uint64_t Values::*value;
};

template <typename Values>
void AppendLabelled(const Values& values, const Label<Values>& label, wxString& out) {
  out += label.text;
  out += Decimal(values.*label.value);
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
  const VersionValues version = ReadVersion(reply);
  if (verbose)
    out += "interface_version: " + Decimal(version.interface_version) + "\n";
  else if (!is_entry0)
    out += Decimal(version.interface_version) + "\n";
  if (version.supported) return true;
  out += "wrong interface version\n";
  return false;
}

const Label<InfoValues> kInfoLabels[] = {
    {"serial_number:    ", &InfoValues::serial_number},
    {"channels_count:   ", &InfoValues::channels_count},
    {"outputs_count:    ", &InfoValues::outputs_count},
};

void FormatInfo(const MessageBuffer& reply, bool verbose, wxString& out) {
  const InfoValues info = ReadInfo(reply);
  if (verbose) {
    for (const auto& label : kInfoLabels) AppendLabelled(info, label, out);
    for (size_t i = 0; i < info.valid_outputs; ++i)
      out += "output " + Decimal(i + 1) + ": number: " + Decimal(info.output_number[i]) + "\n";
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  for (const auto& label : kInfoLabels) line.Add(info.*label.value);
  for (uint64_t number : info.output_number) line.Add(number);
  line.AppendTo(out);
}

// Every sensor label fills 39 characters, so the values start in column 40.
const char kDetectionModeLabel[] = "detection_mode:                        ";
const Label<SensorValues> kSensorLabels[] = {
    {"minimum_allowed_passing_time_in_us:    ",
     &SensorValues::minimum_allowed_passing_time_in_us},
    {"maximum_allowed_passing_time_in_100ms: ",
     &SensorValues::maximum_allowed_passing_time_in_100ms},
    {"minimum_allowed_size_in_100um:         ", &SensorValues::minimum_allowed_size_in_100um},
};

void FormatSensor(const MessageBuffer& reply, bool verbose, wxString& out) {
  const SensorValues sensor = ReadSensor(reply);
  if (verbose) {
    out += kDetectionModeLabel;
    out += DetectionModeName(sensor.detection_mode);
    out += '\n';
    for (const auto& label : kSensorLabels) AppendLabelled(sensor, label, out);
    return;
  }
  TerseLine<Blanks::kBetween> line;
  line.Add(sensor.detection_mode);
  for (const auto& label : kSensorLabels) line.Add(sensor.*label.value);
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
static_assert(std::size(kChannelLabels) + 1 == kChannelValues,
              "one label for each per-channel value after the number");

void FormatChannels(const MessageBuffer& reply, bool verbose, wxString& out) {
  const ChannelsValues channels = ReadChannels(reply);
  if (verbose) {
    out += "channels count:                                    " +
           Decimal(channels.channels_count) + "\n";
    for (size_t i = 0; i < channels.valid_channels; ++i) {
      const wxString prefix = "channel " + Decimal(channels.channel[i][0]) + ": ";
      for (size_t k = 1; k < kChannelValues; ++k)
        out += prefix + kChannelLabels[k - 1] + Decimal(channels.channel[i][k]) + "\n";
    }
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  for (const auto& slot : channels.channel)
    for (uint64_t value : slot) line.Add(value);
  line.AppendTo(out);
}

void FormatOutputs(const MessageBuffer& reply, bool verbose, wxString& out) {
  const OutputsValues outputs = ReadOutputs(reply);
  if (verbose) {
    out += "outputs count:      " + Decimal(outputs.outputs_count) + "\n";
    for (size_t i = 0; i < outputs.valid_outputs; ++i)
      out += "output " + Decimal(outputs.output_number[i]) + ": quantity: " +
             Decimal(outputs.quantity[i]) + "\n";
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  line.Add(outputs.outputs_count);
  for (size_t i = 0; i < kSlots; ++i) {
    line.Add(outputs.output_number[i]);
    line.Add(outputs.quantity[i]);
  }
  line.AppendTo(out);
}

void FormatStatus(const MessageBuffer& reply, bool verbose, wxString& out) {
  const StatusValues status = ReadStatus(reply);
  if (verbose) {
    out += wxString("running:              ") + (status.running ? "YES" : "NO") + "\n";
    out += wxString("signal_stength_ok:    ") + (status.signal_strength_ok ? "YES" : "NO") + "\n";
    out += "latest_error:         ";
    out += LatestErrorName(status.latest_error);
    out += '\n';
    // Channel counters carry no channel number; they are known by position.
    for (size_t i = 0; i < status.valid_channels; ++i)
      out += "channel_count[" + Decimal(i + 1) + "]:     " + Decimal(status.channel_count[i]) +
             "\n";
    for (size_t i = 0; i < status.valid_outputs; ++i)
      out += "output " + Decimal(status.output_number[i]) + ": count:      " +
             Decimal(status.count[i]) + "\n";
    return;
  }
  TerseLine<Blanks::kAfterEach> line;
  line.Add(status.running ? 1 : 0);
  line.Add(status.signal_strength_ok ? 1 : 0);
  line.Add(status.latest_error);
  line.Add(status.channels_count);
  for (uint64_t count : status.channel_count) line.Add(count);
  line.Add(status.outputs_count);
  for (size_t i = 0; i < kSlots; ++i) {
    line.Add(status.output_number[i]);
    line.Add(status.count[i]);
  }
  line.AppendTo(out);
}

const Label<TimerValues> kTimerLabels[] = {
    {"object_detection_timer_in_us: ", &TimerValues::object_detection_timer_in_us},
    {"general_purpose_timer_in_us:  ", &TimerValues::general_purpose_timer_in_us},
};

void FormatTimer(const MessageBuffer& reply, bool verbose, wxString& out) {
  const TimerValues timer = ReadTimer(reply);
  if (verbose) {
    for (const auto& label : kTimerLabels) AppendLabelled(timer, label, out);
    return;
  }
  TerseLine<Blanks::kBetween> line;
  for (const auto& label : kTimerLabels) line.Add(timer.*label.value);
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
