#pragma once
// How far a run has got, and a request to stop it. The run's thread reports with advance(),
// which costs one comparison and one relaxed atomic load until a reporting step is reached;
// the callback then runs on the run's thread. Any thread may ask to cancel; the run stops
// with RunCancelled at its next object or row.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// The stage texts, as the console lines of a run name them.
inline std::string reading_stage(std::string_view model_type) { return std::string(model_type) + "読み込み中"; }
inline std::string converting_stage(std::string_view model_type) { return std::string(model_type) + "変換中"; }
inline constexpr std::string_view CODEDATA_STAGE = "工事工種体系ツリーコードデータ読み込み中";
inline constexpr std::string_view WORKBOOK_STAGE = "データ確認用ファイル(.xlsx)保存中";

// Thrown on the run's thread once a cancel was requested. Deliberately not a
// std::exception, so that handlers turning reading failures into error codes let it pass.
struct RunCancelled {};

struct ProgressState {
  std::string stage;           // a console stage text, e.g. "IFC読み込み中"
  std::size_t file_index = 0;  // 1-based; 0 when the stage is not about one model file
  std::size_t file_count = 0;
  std::string file_name;       // last component of the model path, or ""
  double fraction = -1.0;      // 0..1, negative while the stage's size is unknown
};

// One line for the user: the stage, then "i/n" and the file name when the stage works on a
// model file ("IFC読み込み中 2/3 bridge.ifc").
std::string progress_line_text(const ProgressState& state);

class RunProgress {
 public:
  using Callback = std::function<void(const ProgressState&)>;

  RunProgress() = default;
  explicit RunProgress(Callback callback) : callback_(std::move(callback)) {}
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // The model file the following stages work on (index from 1); (0, 0, "") for none.
  void set_file(std::size_t index, std::size_t count, std::string file_name);
  // Starts a stage of `total` units (0: size unknown) and reports it at 0.
  void begin(std::string_view stage, std::uint64_t total = 0);
  // `done` units of the current stage are finished. Cheap enough to call per object or row.
  void advance(std::uint64_t done) {
    if (done >= next_report_ || cancel_.load(std::memory_order_relaxed)) report(done);
  }

  // Any thread.
  void request_cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool cancel_requested() const { return cancel_.load(std::memory_order_relaxed); }
  // Throws RunCancelled when a cancel was requested.
  void check_cancel() const {
    if (cancel_requested()) throw RunCancelled{};
  }

  const ProgressState& state() const { return state_; }

 private:
  // Reports come at most this many times per stage of known size.
  static constexpr std::uint64_t REPORTS_PER_STAGE = 500;
  // A stage of unknown size reports after this many units.
  static constexpr std::uint64_t UNKNOWN_SIZE_STEP = 4096;

  void report(std::uint64_t done);
  void notify();

  Callback callback_;
  ProgressState state_;
  std::uint64_t total_ = 0;
  std::uint64_t step_ = UNKNOWN_SIZE_STEP;
  std::uint64_t next_report_ = UINT64_MAX;
  std::atomic<bool> cancel_{false};
};

}  // namespace velmora
