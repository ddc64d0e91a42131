#ifndef PEXU_APP_HIDE_KEY_H_
#define PEXU_APP_HIDE_KEY_H_

namespace pexu {

/// Overwrites the value of every -k/--key option in the given argument
/// strings with "x" characters, in place: the process list shows the
/// command line from this memory, and the key text is a secret.
void HideKeyValues(int argc, char** argv);

/// Keeps the process's own argument strings for HideProcessKey.
void RememberProcessArguments(int argc, char** argv);

/// Hides the key text in the process's own argument strings.
void HideProcessKey();

}  // namespace pexu

#endif  // PEXU_APP_HIDE_KEY_H_
