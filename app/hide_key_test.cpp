/*
 * Runs HideKeyValues over each form the key option can take: separate value, joined value, "=" or
 * ":" separator, and grouped switches. It also checks words that only look like a key and must
 * stay as they are.
 */
#include "app/hide_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pexu {
namespace {

// Runs HideKeyValues on a copy of the words and returns them afterwards.
std::vector<std::string> Hide(std::vector<std::string> words) {
  // The pointers point into the strings' own buffers, so the overwrite shows in the returned
  // words. The first word, "r", stands for the program name, which is never examined.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  HideKeyValues(int(argv.size()), argv.data());
  return words;
}

TEST(HideKey, EveryFormOfTheKeyOption) {
  const struct {
    std::vector<std::string> in, out;
  } cases[] = {
      {{"r", "-k", "ab-c", "get_info"}, {"r", "-k", "xxxx", "get_info"}},
      {{"r", "/k", "ab-c", "stop"}, {"r", "/k", "xxxx", "stop"}},
      {{"r", "--key", "ab-c", "stop"}, {"r", "--key", "xxxx", "stop"}},
      {{"r", "--key=ab-c", "stop"}, {"r", "--key=xxxx", "stop"}},
      {{"r", "--key:ab-c", "stop"}, {"r", "--key:xxxx", "stop"}},
      {{"r", "-kab-c", "stop"}, {"r", "-kxxxx", "stop"}},
      {{"r", "-k=ab-c"}, {"r", "-k=xxxx"}},
      {{"r", "/k:ab-c"}, {"r", "/k:xxxx"}},
      {{"r", "-pvk", "ab-c"}, {"r", "-pvk", "xxxx"}},
      {{"r", "-vkab"}, {"r", "-vkxx"}},
      {{"r", "-k", "a", "-k", "b"}, {"r", "-k", "x", "-k", "x"}},
      // Not a key: the host option's value, a command word, after "--".
      {{"r", "-a", "-k", "stop"}, {"r", "-a", "-k", "stop"}},
      {{"r", "--host", "-kx", "-k", "y"}, {"r", "--host", "-kx", "-k", "x"}},
      {{"r", "-va", "-kfoo"}, {"r", "-va", "-kfoo"}},
      {{"r", "-akhost"}, {"r", "-akhost"}},
      {{"r", "stop", "k"}, {"r", "stop", "k"}},
      {{"r", "--", "-k", "a"}, {"r", "--", "-k", "a"}},
      {{"r", "--keys", "a"}, {"r", "--keys", "a"}},
  };
  // A failure is labelled with the second word, the first one HideKeyValues looks at.
  for (const auto& c : cases) EXPECT_EQ(Hide(c.in), c.out) << c.in[1];
}

}  // namespace
}  // namespace pexu
