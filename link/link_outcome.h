#ifndef PEXU_LINK_LINK_OUTCOME_H_
#define PEXU_LINK_LINK_OUTCOME_H_

// How a step of the link ended, and what each ending is called.

namespace pexu {

/// How a step of the link ended.
enum class LinkOutcome {
  kDone,
  kConnectFailed,       // no connection was made
  kKeyRequestNotSent,   // the key request could not be sent
  kKeyNotReceived,      // no whole key reply came in time
  kKeyNotEchoed,        // the key reply did not carry the key exchange code
  kRequestNotSent,      // a request could not be sent
  kReplyNotReceived,    // no whole reply came in time
  kReplyNotEchoed,      // the reply did not echo the request's command code
};

/// The line pexu-remote prints when a step fails ("" for kDone).
const char* FailureLine(LinkOutcome outcome);

/// The name of the part of a probe a failure belongs to: "connect",
/// "key_exchange", "send", "receive" or "corrupt_reply" ("" for kDone).
const char* FailureStep(LinkOutcome outcome);

}  // namespace pexu

#endif  // PEXU_LINK_LINK_OUTCOME_H_
