// cipher_bench: the per-transaction CPU work of pexu-remote in isolation:
// enciphering and deciphering messages and formatting one query report.

#include <benchmark/benchmark.h>

#include <wx/init.h>
#include <wx/string.h>

#include "device/protocol.h"
#include "device/reports.h"
#include "link/xtea.h"

using namespace pexu;

namespace {

const XteaKey kKey = {{0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u}};

// One cipher operation over a message of state.range(0) bytes:
// 8 bytes, a bare request; 208 bytes, the largest message.
template <void (*Cipher)(uint8_t*, size_t, const XteaKey&)>
void BM_Blocks(benchmark::State& state) {
  MessageBuffer buffer;
  const size_t length = static_cast<size_t>(state.range(0));
  for (size_t at = 0; at < length; at += 8) buffer.SetField(at, at * 7919);
  for (auto _ : state) {
    Cipher(buffer.bytes, length, kKey);
    benchmark::DoNotOptimize(buffer.bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}
BENCHMARK_TEMPLATE(BM_Blocks, EncipherBlocks)->Name("BM_EncipherBlocks")->Arg(8)->Arg(208);
BENCHMARK_TEMPLATE(BM_Blocks, DecipherBlocks)->Name("BM_DecipherBlocks")->Arg(8)->Arg(208);

// A running device's status: 4 channels and 4 outputs with large counters.
MessageBuffer StatusReply() {
  MessageBuffer reply;
  using namespace field::status;
  reply.SetField(field::kCommand, kGetStatus);
  reply.SetField(kRunning, 1);
  reply.SetField(kSignalStengthOk, 1);
  reply.SetField(kLatestError, 0);
  reply.SetField(kChannelsCount, 4);
  reply.SetField(kOutputsCount, 4);
  for (size_t i = 0; i < kSlots; ++i) {
    reply.SetField(SlotOffset(kChannelCount, i), 1234567 + i);
    reply.SetField(SlotOffset(kOutputNumber, i), i + 1);
    reply.SetField(SlotOffset(kCount, i), 7654321 + i);
  }
  return reply;
}

// One get_status report into a fresh wxString, as every transaction does.
void BM_FormatStatusReport(benchmark::State& state) {
  const MessageBuffer reply = StatusReply();
  const bool verbose = state.range(0) != 0;
  size_t length = 0;
  for (auto _ : state) {
    wxString text;
    benchmark::DoNotOptimize(FormatQueryReport(kGetStatus, reply, verbose, false, text));
    length = text.length();
    benchmark::DoNotOptimize(text);
  }
  state.counters["chars"] = static_cast<double>(length);
  state.SetLabel(verbose ? "verbose" : "terse");
}
BENCHMARK(BM_FormatStatusReport)->ArgName("verbose")->Arg(0)->Arg(1);

// The same report, converted to the bytes that reach standard output.
void BM_FormatStatusReportUtf8(benchmark::State& state) {
  const MessageBuffer reply = StatusReply();
  const bool verbose = state.range(0) != 0;
  for (auto _ : state) {
    wxString text;
    FormatQueryReport(kGetStatus, reply, verbose, false, text);
    const wxScopedCharBuffer bytes = text.utf8_str();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetLabel(verbose ? "verbose" : "terse");
}
BENCHMARK(BM_FormatStatusReportUtf8)->ArgName("verbose")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  wxInitializer framework;
  if (!framework.IsOk()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
