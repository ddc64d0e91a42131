/*
 * Maps each link outcome to the error line pexu-remote prints and to the probe step it belongs to,
 * through one table searched in order.
 */
#include "link/link_outcome.h"

namespace pexu {
namespace {

// What each outcome is called: the line pexu-remote prints (the device's
// documented spelling "timout" included) and the step of a probe.
struct OutcomeText {
  LinkOutcome outcome;
  const char* line;
  const char* step;
};

// The kDone entry has to stay first, since TextOf falls back to entry 0.
const OutcomeText kOutcomeTexts[] = {
    {LinkOutcome::kDone, "", ""},
    {LinkOutcome::kConnectFailed, "ERROR: connecting failed\n", "connect"},
    {LinkOutcome::kKeyRequestNotSent, "ERROR: communication error (send key request)\n",
     "key_exchange"},
    {LinkOutcome::kKeyNotReceived, "ERROR: communication error (receive key timout)\n",
     "key_exchange"},
    {LinkOutcome::kKeyNotEchoed, "ERROR: communication error (key expected)\n",
     "key_exchange"},
    {LinkOutcome::kRequestNotSent, "ERROR: communication error (send command)\n", "send"},
    {LinkOutcome::kReplyNotReceived, "ERROR: communication error (receive reply timout)\n",
     "receive"},
    {LinkOutcome::kReplyNotEchoed, "ERROR: communication error (corrupt reply)\n",
     "corrupt_reply"},
};

const OutcomeText& TextOf(LinkOutcome outcome) {
  for (const OutcomeText& text : kOutcomeTexts)
    if (text.outcome == outcome) return text;
  // An outcome missing from the table gets the kDone entry, so both its texts are empty.
  return kOutcomeTexts[0];
}

}  // namespace

const char* FailureLine(LinkOutcome outcome) { return TextOf(outcome).line; }

// Several outcomes share a step name: all three key failures give "key_exchange".
const char* FailureStep(LinkOutcome outcome) { return TextOf(outcome).step; }

}  // namespace pexu
