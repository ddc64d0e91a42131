/*
 * Copies one decoded query reply into a ProbeResult. The command code picks both the decoder and
 * the field, and the matching has_ flag marks that value as present for whoever reads the result.
 */
#include "exporter/probe/probe.h"

#include <cstring>

namespace pexu::exporter {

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
    // Codes without a decoder leave the result untouched.
    default:
      break;
  }
}

}  // namespace pexu::exporter
