// Masking key texts: every stretch with the key's form, wherever it stands.

#include "exporter/log/key_mask.h"

#include <gtest/gtest.h>

namespace pexu::exporter {
namespace {

TEST(KeyMask, EveryKeyFormIsMasked) {
  const struct {
    std::string text;
    std::string masked;
  } cases[] = {
      {"", ""},
      {"no key here", "no key here"},
      {"4242-1717-9090-0001", "****-****-****-****"},
      {"key file /etc/x/4242-1717-9090-0001: No such file",
       "key file /etc/x/****-****-****-****: No such file"},
      {"a4242-1717-9090-0001b", "a****-****-****-****b"},
      {"4242-1717-9090-0001 and abcd-EFGH-ijkl-MNOP",
       "****-****-****-**** and ****-****-****-****"},
      // Dashes inside the groups and bytes of several-byte characters
      // still make a key text.
      {"a-b--c-d--e-f--g-hi", "****-****-****-****"},
      {"\xC3\xA9\xC3\xA9-CDEF-GHIJ-KLMN", "****-****-****-****"},
      // One byte short, or a dash out of place: not the form.
      {"4242-1717-9090-000", "4242-1717-9090-000"},
      {"4242-17179-090-0001", "4242-17179-090-0001"},
      {"2026-12-17T16:40:01.123Z", "2026-12-17T16:40:01.123Z"},
      // A longer run is masked from its start.
      {"4242-1717-9090-00012", "****-****-****-****2"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskKeyForms(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace pexu::exporter
