/*
 * Runs one probe synchronously on the calling thread. A DeviceSocket bounded by the deadline tries
 * each address in order. Converse then exchanges the link key unless the module is plain, asks
 * get_version and runs the module's queries in order. KeepReply decodes each reply into the
 * ProbeResult. The first failed step's name ends the conversation and becomes failed_step, and
 * success means only that this name is empty.
 */
#include "exporter/probe.h"

#include <cstring>

namespace pexu::exporter {
namespace {

// Sends the bare request of a query and receives its reply into `buffer`.
LinkOutcome Query(Transport& transport, const LinkKey* link_key, const CommandInfo& query,
                  MessageBuffer& buffer) {
  // Zeroing the whole buffer leaves the command as the only field set, so nothing from the
  // previous reply goes out with the next request.
  std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  buffer.SetField(field::kCommand, query.code);
  return ExchangeMessage(transport, link_key, buffer, query.code, query.request_size,
                         query.reply_size);
}

bool ConnectToAny(DeviceSocket& socket, const std::vector<uint32_t>& addresses, uint16_t port) {
  for (uint32_t address : addresses)
    if (socket.Connect(address, port)) return true;
  return false;
}

// The steps after the connection; the failed step's name, or "" when all
// went well.
const char* Converse(DeviceSocket& socket, const Module& module, ProbeResult* result) {
  MessageBuffer buffer;
  LinkKey link_key{};
  if (!module.plain) {
    const LinkOutcome outcome = RequestLinkKey(socket, buffer, module.key, link_key);
    if (outcome != LinkOutcome::kDone) return FailureStep(outcome);
  }
  const LinkKey* key = module.plain ? nullptr : &link_key;
  LinkOutcome outcome = Query(socket, key, *FindCommand(kGetVersion), buffer);
  if (outcome != LinkOutcome::kDone) return FailureStep(outcome);
  KeepReply(kGetVersion, buffer, result);
  // A device on another interface version gets no further queries, though its version reply has
  // already been kept.
  if (!result->version.supported) return kInterfaceVersionStep;
  for (const CommandInfo* query : module.queries) {
    outcome = Query(socket, key, *query, buffer);
    if (outcome != LinkOutcome::kDone) return FailureStep(outcome);
    KeepReply(query->code, buffer, result);
  }
  return "";
}

}  // namespace

// Codes without a case are ignored. Each decoded reply also sets its has_ flag, so a reader can
// tell an answered query from a field left at its default.
void KeepReply(CommandCode code, const MessageBuffer& reply, ProbeResult* result) {
  switch (code) {
    case kGetVersion:
      result->version = ReadVersion(reply);
      result->has_version = true;
      break;
    case kGetInfo:
      result->info = ReadInfo(reply);
      result->has_info = true;
      break;
    case kGetConfigSensor:
      result->sensor = ReadSensor(reply);
      result->has_sensor = true;
      break;
    case kGetConfigChannels:
      result->channels = ReadChannels(reply);
      result->has_channels = true;
      break;
    case kGetConfigOutputs:
      result->outputs = ReadOutputs(reply);
      result->has_outputs = true;
      break;
    case kGetStatus:
      result->status = ReadStatus(reply);
      result->has_status = true;
      break;
    case kGetTimer:
      result->timer = ReadTimer(reply);
      result->has_timer = true;
      break;
    default:
      break;
  }
}

ProbeResult RunProbe(const std::vector<uint32_t>& addresses, uint16_t port, const Module& module,
                     Clock::time_point deadline) {
  const Clock::time_point start = Clock::now();
  ProbeResult result;
  {
    // The socket is closed at the end of this block, so the measured duration includes the close.
    DeviceSocket socket(deadline);
    result.failed_step = ConnectToAny(socket, addresses, port)
                             ? Converse(socket, module, &result)
                             : FailureStep(LinkOutcome::kConnectFailed);
  }
  result.success = result.failed_step[0] == '\0';
  result.duration_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace pexu::exporter
