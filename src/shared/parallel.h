#pragma once
// Work split into numbered chunks and shared by a few threads, the calling thread among them.
// Chunks are handed out in order; each writes only its own results, which the caller joins in
// chunk order, so the outcome does not depend on the number of threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "shared/platform.h"

namespace velmora {

// Threads for work on `chunks` chunks: `wanted`, or one per core the process may run on when
// 0; never more than there are chunks.
inline std::size_t worker_count(std::size_t wanted, std::size_t chunks) {
  if (wanted == 0) wanted = usable_cpu_count();
  return std::min(wanted, chunks);
}

class ChunkedWork {
 public:
  struct Failure {
    std::size_t chunk;
    std::exception_ptr error;
  };

  ChunkedWork(std::size_t chunks, std::size_t threads) : chunks_(chunks), threads_(worker_count(threads, chunks)) {}

  // Whether a chunk before this one has failed: the chunk's work is not needed any more.
  bool stopped(std::size_t chunk) const { return chunk > first_failed_.load(std::memory_order_relaxed); }

  // Runs work(state, chunk, on_calling_thread) for every chunk, where each thread has a State
  // of its own for all the chunks it takes. Once a chunk throws, no later chunk starts.
  // Returns the earliest chunk that threw, with what it threw.
  template <class State, class Work>
  std::optional<Failure> run(Work&& work) {
    std::vector<std::exception_ptr> errors(chunks_);
    auto take_chunks = [&](bool on_calling_thread) {
      std::optional<State> state;
      for (std::size_t c; (c = next_.fetch_add(1)) < chunks_ && !stopped(c);) {
        try {
          if (!state) state.emplace();
          work(*state, c, on_calling_thread);
        } catch (...) {
          errors[c] = std::current_exception();
          for (std::size_t seen = first_failed_.load(); c < seen && !first_failed_.compare_exchange_weak(seen, c);) {
          }
        }
      }
    };
    {
      std::vector<std::jthread> helpers;
      try {
        for (std::size_t t = 1; t < threads_; ++t) helpers.emplace_back(take_chunks, false);
      } catch (const std::system_error&) {
        // A thread that cannot be started leaves its share to the others.
      }
      take_chunks(true);
    }
    const std::size_t failed = first_failed_.load();
    if (failed == NONE) return std::nullopt;
    return Failure{failed, errors[failed]};
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::size_t chunks_;
  std::size_t threads_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_failed_{NONE};
};

}  // namespace velmora
