// Feeding an index observer its instances, on a thread of its own for a large file.
#include "ifc/step/step_model.h"

namespace velmora::ifc::step {

// Unthreaded, worker_ stays unjoinable, which is how add(), needed_from(), finish() and stop()
// tell the two modes apart.
ObserverFeed::ObserverFeed(IndexObserver& observer, std::string_view bytes, bool threaded)
    : observer_(observer), bytes_(bytes) {
  if (threaded) worker_ = std::thread([this] { work(); });
}

// With two batches of 4096 handed over, handed_ holds the ends 4096 and 8192; once done_ reaches
// 4096 the first is dropped and the second's first offset returned.
std::size_t ObserverFeed::needed_from(std::size_t reached) {
  if (!worker_.joinable()) return reached;
  const std::size_t done = done_.load(std::memory_order_acquire);
  while (!handed_.empty() && handed_.front().first <= done) handed_.pop_front();
  if (!handed_.empty()) return handed_.front().second;
  if (!batch_.empty()) return static_cast<std::size_t>(batch_.front().open);
  return reached;
}

void ObserverFeed::finish() {
  if (!worker_.joinable()) return;
  if (!batch_.empty()) hand_over();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // The join makes failure_ readable here without the lock.
  if (failure_) std::rethrow_exception(failure_);
}

void ObserverFeed::hand_over() {
  given_ += batch_.size();
  // Read before batch_ is moved away; work() never touches handed_, so no lock is needed.
  handed_.emplace_back(given_, static_cast<std::size_t>(batch_.front().open));
  std::unique_lock lock(mutex_);
  // Blocks the caller while 16 batches wait, which bounds the queue.
  room_.wait(lock, [&] { return queue_.size() < MAX_QUEUED; });
  queue_.push_back(std::move(batch_));
  lock.unlock();
  wake_.notify_one();
  batch_ = {};
  batch_.reserve(BATCH);
}

void ObserverFeed::work() {
  while (true) {
    std::vector<Item> items;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || closing_ || stopping_; });
      // closing_ lets the queue drain first; stopping_ leaves batches unread.
      if (stopping_ || queue_.empty()) return;
      items = std::move(queue_.front());
      queue_.pop_front();
    }
    room_.notify_one();
    if (!failure_) {
      try {
        for (const Item& item : items) observer_.instance(item.kind, item.id, bytes_.substr(item.open, item.length));
      } catch (...) {
        failure_ = std::current_exception();  // the rest is passed over, and this thrown at the end
      }
    }
    // Added only once the whole batch is read, so needed_from() cannot pass bytes still in use;
    // batches passed over after a failure count too.
    done_.fetch_add(items.size(), std::memory_order_release);
  }
}

void ObserverFeed::stop() {
  // After finish() the thread is already joined, so the destructor's call ends here.
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

}  // namespace velmora::ifc::step
