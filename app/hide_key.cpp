#include "app/hide_key.h"

#include <cstring>

namespace pexu {
namespace {

int g_argc = 0;
char** g_argv = nullptr;

void Overwrite(char* text) {
  for (; *text; ++text) *text = 'x';
}

bool IsSwitchChar(char c) { return c == '-' || c == '/'; }

// The switches without a value that may stand before "k" in one word.
bool IsPlainSwitch(char c) { return c == 'h' || c == 'p' || c == 'v'; }

// What the word after an option word is.
enum class NextWord { kAnything, kKey, kHost };

// Hides the key value in a word of short options such as "-k", "-pvk",
// "-kTEXT" or "/k=TEXT"; says whether the next word is an option's value.
NextWord HideInShortOptions(char* word) {
  char* c = word + 1;
  while (IsPlainSwitch(*c)) ++c;
  if (*c == 'a') return c[1] == '\0' ? NextWord::kHost : NextWord::kAnything;
  if (*c != 'k') return NextWord::kAnything;
  if (c[1] == '\0') return NextWord::kKey;
  Overwrite(c + 1 + ((c[1] == '=' || c[1] == ':') ? 1 : 0));
  return NextWord::kAnything;
}

}  // namespace

void HideKeyValues(int argc, char** argv) {
  NextWord next = NextWord::kAnything;
  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    const NextWord this_word = next;
    next = NextWord::kAnything;
    if (this_word == NextWord::kKey) {
      Overwrite(word);
    } else if (this_word == NextWord::kHost) {
      continue;  // a host name, whatever it looks like
    } else if (std::strcmp(word, "--") == 0) {
      return;  // no options after this
    } else if (std::strcmp(word, "--key") == 0) {
      next = NextWord::kKey;
    } else if (std::strcmp(word, "--host") == 0) {
      next = NextWord::kHost;
    } else if (std::strncmp(word, "--key=", 6) == 0 || std::strncmp(word, "--key:", 6) == 0) {
      Overwrite(word + 6);
    } else if (IsSwitchChar(word[0]) && word[1] != '-') {
      next = HideInShortOptions(word);
    }
  }
}

void RememberProcessArguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

void HideProcessKey() {
  if (g_argv) HideKeyValues(g_argc, g_argv);
}

}  // namespace pexu
