/*
 * Folds configurations onto one another field by field. MergeLayers starts from an empty Config
 * and applies each layer in order, so a later layer's field overrides an earlier one's.
 */
#include "fleet/merge.h"

namespace pexu::fleet {
namespace {

// Lays the given fields of `over` on `into`.
void MergeEntry(const Entry& over, Entry* into) {
  for (size_t k = 0; k < kMaxEntryFields; ++k)
    if (over.values[k]) into->values[k] = over.values[k];
}

}  // namespace

void MergeConfig(const Config& over, Config* into) {
  if (over.sensor) {
    // A sensor missing below starts as an empty entry, so only the fields some layer gives end up
    // set.
    if (!into->sensor) into->sensor = Entry();
    MergeEntry(*over.sensor, &*into->sensor);
  }
  for (Section section : {Section::kChannels, Section::kOutputs}) {
    const auto& list = ListOf(over, section);
    if (!list) continue;
    auto& merged = ListOf(*into, section);
    // Naming a list, even an empty one, creates it in the result.
    if (!merged) merged.emplace();
    for (const Entry& entry : *list) {
      // Entries match by number; an unmatched one is appended, which keeps first-seen order.
      if (Entry* same = FindEntry(*merged, entry.Number()))
        MergeEntry(entry, same);
      else
        merged->push_back(entry);
    }
  }
}

Config MergeLayers(const std::vector<const Config*>& layers) {
  Config merged;
  for (const Config* layer : layers) MergeConfig(*layer, &merged);
  return merged;
}

}  // namespace pexu::fleet
