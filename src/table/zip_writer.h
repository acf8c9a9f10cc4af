#pragma once
// The workbook's zip archive, made in memory: entries are handed over in pieces and deflated on
// worker threads (or on the calling thread when none can be started) while the caller goes on.
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // An entry: begin, its bytes in pieces (each handed over whole), end.
  void begin(std::string name);
  void write(std::string chunk);
  void end();
  // A whole entry at once.
  void part(std::string name, std::string data);
  // The archive's bytes, once everything queued is done. A failure of deflating comes back
  // here or at the next call after it.
  std::vector<std::string> finish();
  // An emptied piece for reuse, or a new one.
  std::string spare();
  // Worker threads deflating; 0 when the calling thread does it.
  std::size_t worker_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Makes every worker thread the zip writer starts fail to start, as under a process or thread
// limit, for tests of what it does then. Not for use outside tests.
void set_zip_worker_start_refused(bool refused);

}  // namespace velmora
