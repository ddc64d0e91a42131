// Name lookups: probes of one name share one lookup whatever their loops,
// the last to leave ends it, and a lookup whose loop ends goes with it
// though an asker on another loop still holds it. The loops are never run,
// so no answer comes from whatever resolver the machine has.

#include "exporter/probe/name_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace pexu::exporter {
namespace {

TEST(NameLookups, OneNameOneLookupWhateverTheLoops) {
  ASSERT_TRUE(InitNameLookups());
  auto first_loop = std::make_unique<boost::asio::io_context>();
  boost::asio::io_context second_loop;
  int answers = 0;
  const auto done = [&answers](bool, const std::vector<uint32_t>&) { ++answers; };
  const int before = NameLookup::InFlight();
  auto first = NameLookup::Start(*first_loop, "unit-1.hall.pexu-test", done);
  auto second = NameLookup::Start(second_loop, "UNIT-1.Hall.pexu-test", done);
  auto other = NameLookup::Start(second_loop, "unit-2.hall.pexu-test", done);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(NameLookup::InFlight(), before + 2);
  // The only asker of a name leaves: its lookup ends on its loop.
  other->Cancel();
  second_loop.poll();
  EXPECT_EQ(NameLookup::InFlight(), before + 1);
  // The first asker leaves; the lookup goes on for the second.
  first->Cancel();
  EXPECT_EQ(NameLookup::InFlight(), before + 1);
  // The loop it runs on ends: so does the lookup, and the name may be
  // looked up afresh.
  first_loop.reset();
  EXPECT_EQ(NameLookup::InFlight(), before);
  auto again = NameLookup::Start(second_loop, "unit-1.hall.pexu-test", done);
  ASSERT_TRUE(again);
  EXPECT_EQ(NameLookup::InFlight(), before + 1);
  // The second asker leaves the ended lookup: nothing goes to its loop.
  second.reset();
  again.reset();
  second_loop.restart();
  second_loop.poll();
  EXPECT_EQ(NameLookup::InFlight(), before);
  EXPECT_EQ(answers, 0);
}

}  // namespace
}  // namespace pexu::exporter
