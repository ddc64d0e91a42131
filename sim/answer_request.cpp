/*
 * Builds the simulator's clear-text reply to one request: it first chooses whether the device
 * model answers, answers from a throwaway copy, or is bypassed by a forced result. It then lets
 * the configured faults reshape the reply bytes before the reply is sent.
 */
#include "sim/answer_request.h"

#include <algorithm>

#include "sim/random_bytes.h"

namespace pexu::sim {

size_t AnswerRequest(const Faults& faults, DeviceModel& model, const uint8_t* request,
                     size_t size, uint8_t* reply, DeviceModel::Clock::time_point now,
                     bool* stored) {
  const CommandCode code = ReadField(request, field::kCommand);
  const CommandInfo* info = FindCommand(code);
  const auto forced = faults.result_codes.find(code);
  const bool write = info && info->kind == CommandKind::kConfigWrite;
  *stored = false;
  size_t reply_size;
  // A forced result applies only to known commands other than queries; it zeroes the whole buffer
  // so no stale bytes remain, and the model never sees the request.
  if (info && info->kind != CommandKind::kQuery && forced != faults.result_codes.end()) {
    std::fill(reply, reply + kMessageBufferSize, 0);
    WriteField(reply, field::kCommand, code);
    WriteField(reply, field::result::kResultCode, forced->second);
    reply_size = info->reply_size;
  } else if (write && faults.ignored_writes.count(code)) {
    // The copy handles the write, so the reply carries the model's own checks while `model` keeps
    // its old values and `*stored` stays false.
    DeviceModel forgetful = model;  // takes the write, and is forgotten
    reply_size = forgetful.Handle(request, size, reply, now);
  } else {
    // Only this branch can set `*stored`: a configuration write whose reply carries kResultOk.
    reply_size = model.Handle(request, size, reply, now);
    *stored = write && ReadField(reply, field::result::kResultCode) == kResultOk;
  }
  // A hostile device still tells its interface version truly, so that a
  // client gets past its first question.
  if (faults.hostile && code != kGetVersion)
    FillRandom(reply + kBareRequestSize, reply_size - kBareRequestSize);
  // The false echo and the overrides come after the hostile filling, so they win over the random
  // bytes; overrides apply in order, so a later one for the same field wins.
  const auto echo = faults.echo.find(code);
  if (echo != faults.echo.end()) WriteField(reply, field::kCommand, echo->second);
  for (const FieldOverride& o : faults.overrides)
    if (o.code == code && o.offset + 8 <= reply_size) WriteField(reply, o.offset, o.value);
  return reply_size;
}

}  // namespace pexu::sim
