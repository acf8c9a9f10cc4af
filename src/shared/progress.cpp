/*
 * Keeps the progress state of a run: begin() fixes a stage's reporting step, advance() in the
 * header calls report() once the next threshold is reached or a cancel is pending, and both hand
 * the state to the callback through notify().
 */
#include "shared/progress.h"

#include <algorithm>

namespace velmora {

std::string progress_line_text(const ProgressState& state) {
  std::string line = state.stage;
  if (state.file_index > 0)
    line += " " + std::to_string(state.file_index) + "/" + std::to_string(state.file_count) + " " + state.file_name;
  return line;
}

void RunProgress::set_file(std::size_t index, std::size_t count, std::string file_name) {
  state_.file_index = index;
  state_.file_count = count;
  state_.file_name = std::move(file_name);
}

void RunProgress::begin(std::string_view stage, std::uint64_t total) {
  check_cancel();
  state_.stage = std::string(stage);
  total_ = total;
  state_.fraction = total > 0 ? 0.0 : -1.0;
  // A total of 1000 gives a step of 2; a total below 500 divides to 0 and is raised to 1, because
  // report() divides by the step.
  step_ = total > 0 ? std::max<std::uint64_t>(1, total / REPORTS_PER_STAGE) : UNKNOWN_SIZE_STEP;
  // Without a callback only the cancel request is watched.
  next_report_ = callback_ ? step_ : UINT64_MAX;
  notify();
}

void RunProgress::report(std::uint64_t done) {
  check_cancel();
  if (!callback_) return;
  if (total_ > 0) state_.fraction = static_cast<double>(std::min(done, total_)) / static_cast<double>(total_);
  // The next step lies ahead of `done`, however far a caller jumped.
  next_report_ = (done / step_ + 1) * step_;
  notify();
}

void RunProgress::notify() {
  if (callback_) callback_(state_);
}

}  // namespace velmora
