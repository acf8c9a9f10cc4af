// The model's inverse references (every instance that refers to one, made on first use) and
// relationships (the relationship instances among them, made while indexing).
#include <algorithm>

#include "ifc/step/step_model.h"
#include "shared/parallel.h"

namespace velmora::ifc::step {

void StepModel::build_inverse() const {
  const std::size_t n = instances_.size();
  // The instances are split into consecutive ranges, at most a few (each keeps a count per
  // instance), read by one thread each. A range counts its references first; the counts then
  // give each range its places in every list, after the ranges before it, and a second read
  // fills them, so every list is in file order. Two reads cost less than holding every pair.
  constexpr std::size_t MAX_RANGES = 4;
  constexpr std::size_t MIN_RANGE = 1u << 16;
  const std::size_t ranges = worker_count(0, std::clamp<std::size_t>(n / MIN_RANGE, 1, MAX_RANGES));
  const std::size_t range_size = (n + ranges - 1) / std::max<std::size_t>(ranges, 1);
  std::vector<std::vector<std::uint32_t>> places(ranges, std::vector<std::uint32_t>(n, 0));
  // Each referenced instance once per source, in no particular order.
  auto targets_of = [&](std::uint32_t s, std::vector<std::uint32_t>& targets) {
    targets.clear();
    for_each_reference(s, [&](EntityId target) {
      const std::uint32_t t = find(target);
      if (t != NO_INDEX) targets.push_back(t);
    });
    if (targets.size() > 1) {
      std::sort(targets.begin(), targets.end());
      targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    }
  };
  // Both reads go through the whole file: its pages are given back as they go.
  auto read_all = [&](auto&& visit) {
    struct Targets {
      std::vector<std::uint32_t> list;
    };
    ChunkedWork work(ranges, ranges);
    const auto failure = work.run<Targets>([&](Targets& targets, std::size_t range, bool) {
      const std::size_t end = std::min(n, (range + 1) * range_size);
      for (std::size_t s = range * range_size; s < end; ++s) {
        if (s % MIN_RANGE == MIN_RANGE - 1) release_pages();
        targets_of(static_cast<std::uint32_t>(s), targets.list);
        visit(range, static_cast<std::uint32_t>(s), targets.list);
      }
    });
    if (failure) std::rethrow_exception(failure->error);
  };

  read_all([&](std::size_t range, std::uint32_t, const std::vector<std::uint32_t>& targets) {
    for (std::uint32_t t : targets) ++places[range][t];
  });
  inverse_offsets_.assign(n + 1, 0);
  std::uint64_t total = 0;
  for (std::size_t t = 0; t < n; ++t) {
    inverse_offsets_[t] = static_cast<std::uint32_t>(total);
    for (std::vector<std::uint32_t>& counts : places) {
      const std::uint32_t count = counts[t];
      counts[t] = static_cast<std::uint32_t>(total);  // from now on the range's next place
      total += count;
    }
    if (total >= NO_INDEX) throw StepError("too many references between instances");
  }
  inverse_offsets_[n] = static_cast<std::uint32_t>(total);
  inverse_sources_.assign(total, 0);
  read_all([&](std::size_t range, std::uint32_t s, const std::vector<std::uint32_t>& targets) {
    for (std::uint32_t t : targets) inverse_sources_[places[range][t]++] = instances_[s].id;
  });
  release_pages();
  inverse_built_.store(true, std::memory_order_release);
}

void StepModel::build_relations() const {
  // The relationship instances in file order; they alone are read.
  References references;
  for (const TypeEntry& t : types_)
    if (t.relationship) references.sources.insert(references.sources.end(), t.instances.begin(), t.instances.end());
  std::sort(references.sources.begin(), references.sources.end());
  references.ends.reserve(references.sources.size());
  for (std::size_t k = 0; k < references.sources.size(); ++k) {
    if (k % 65536 == 65535) release_pages();
    for_each_reference(references.sources[k], [&](EntityId target) { references.targets.push_back(target); });
    references.ends.push_back(references.targets.size());
  }
  release_pages();
  place_relations(references);
}

void StepModel::place_relations(const References& references) const {
  const std::size_t n = instances_.size();
  // Each source's targets in turn, each once; counted per target first, then the same list
  // turned into where each target's list starts.
  std::vector<std::uint32_t> targets, each;
  std::vector<std::uint32_t> ends;
  ends.reserve(references.sources.size());
  std::vector<std::uint32_t>& counts = relation_offsets_;
  counts.assign(n + 1, 0);
  std::size_t begin = 0;
  for (std::size_t k = 0; k < references.sources.size(); ++k) {
    each.clear();
    for (std::size_t j = begin; j < references.ends[k]; ++j) {
      const std::uint32_t t = find(references.targets[j]);
      if (t != NO_INDEX) each.push_back(t);
    }
    begin = references.ends[k];
    if (each.size() > 1) {
      std::sort(each.begin(), each.end());
      each.erase(std::unique(each.begin(), each.end()), each.end());
    }
    for (std::uint32_t t : each) ++counts[t];
    targets.insert(targets.end(), each.begin(), each.end());
    if (targets.size() >= NO_INDEX) throw StepError("too many references between instances");
    ends.push_back(static_cast<std::uint32_t>(targets.size()));
  }
  std::uint32_t total = 0;
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t count = counts[t];
    counts[t] = total;  // the list's first place, then its next while filling
    total += count;
  }
  counts[n] = total;
  relation_sources_.assign(total, 0);
  std::uint32_t first = 0;
  for (std::size_t k = 0; k < references.sources.size(); ++k) {
    const EntityId source = instances_[references.sources[k]].id;
    for (std::uint32_t j = first; j < ends[k]; ++j) relation_sources_[counts[targets[j]]++] = source;
    first = ends[k];
  }
  // Each list's next place is now the next list's first: moved up one, they are the starts again.
  for (std::size_t t = n; t > 0; --t) counts[t] = counts[t - 1];
  counts[0] = 0;
  relations_built_.store(true, std::memory_order_release);
}

void StepModel::drop_inverse() const {
  inverse_built_.store(false, std::memory_order_relaxed);
  inverse_offsets_ = {};
  inverse_sources_ = {};
  inverse_cache_.clear();
  relations_built_.store(false, std::memory_order_relaxed);
  relation_offsets_ = {};
  relation_sources_ = {};
}

const std::vector<EntityId>& StepModel::inverse_references(EntityId id) const {
  const std::uint32_t i = at(id);
  std::lock_guard lock(lazy_mutex_);
  auto cached = inverse_cache_.find(i);
  if (cached != inverse_cache_.end()) return cached->second;
  if (!inverse_built_.load(std::memory_order_relaxed)) build_inverse();
  std::vector<EntityId> ids(inverse_sources_.begin() + inverse_offsets_[i],
                            inverse_sources_.begin() + inverse_offsets_[i + 1]);
  return inverse_cache_.emplace(i, std::move(ids)).first->second;
}

std::span<const EntityId> StepModel::inverse_view(EntityId id) const {
  const std::uint32_t i = at(id);
  if (!inverse_built_.load(std::memory_order_acquire)) {
    std::lock_guard lock(lazy_mutex_);
    if (!inverse_built_.load(std::memory_order_relaxed)) build_inverse();
  }
  return std::span<const EntityId>(inverse_sources_.data() + inverse_offsets_[i],
                                   inverse_offsets_[i + 1] - inverse_offsets_[i]);
}

std::span<const EntityId> StepModel::relation_view(EntityId id) const {
  if (!table_) return inverse_view(id);
  const std::uint32_t i = at(id);
  if (!relations_built_.load(std::memory_order_acquire)) {
    std::lock_guard lock(lazy_mutex_);
    if (!relations_built_.load(std::memory_order_relaxed)) build_relations();
  }
  return std::span<const EntityId>(relation_sources_.data() + relation_offsets_[i],
                                   relation_offsets_[i + 1] - relation_offsets_[i]);
}

}  // namespace velmora::ifc::step
