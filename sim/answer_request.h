#ifndef PEXU_SIM_ANSWER_REQUEST_H_
#define PEXU_SIM_ANSWER_REQUEST_H_

#include <cstddef>
#include <cstdint>

#include "sim/device_model.h"
#include "sim/sim_options.h"

namespace pexu::sim {

/// The reply to one deciphered request of `size` bytes, in clear, as the
/// device sends it: the model's answer, or a forced result that leaves the
/// device as it is, or for an ignored write the model's answer with the
/// device left as it was; then the reply-shaping faults: a hostile body, a
/// false echo and forced fields. Writes `reply` (kMessageBufferSize bytes)
/// and returns the reply's size; `*stored` tells whether a configuration
/// write changed the device.
size_t AnswerRequest(const Faults& faults, DeviceModel& model, const uint8_t* request,
                     size_t size, uint8_t* reply, DeviceModel::Clock::time_point now,
                     bool* stored);

}  // namespace pexu::sim

#endif  // PEXU_SIM_ANSWER_REQUEST_H_
