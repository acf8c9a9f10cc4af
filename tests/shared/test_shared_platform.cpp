#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "fixtures/temp_folder.h"
#include "shared/platform.h"

namespace velmora {
namespace {

using fixtures::TempFolder;
namespace fs = std::filesystem;

TEST(Platform, Utf8PathsRoundTrip) {
  const std::string text = "data/工事_コード/codedata_202501_01.xlsx";
  EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
  EXPECT_EQ(generic_path_text(path_from_utf8(text)), text);
  EXPECT_EQ(path_to_utf8(path_from_utf8(text).filename()), "codedata_202501_01.xlsx");
}

TEST(Platform, ReadFileBytes) {
  TempFolder folder;
  std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(read_file_bytes(folder.write("f.bin", bytes)), bytes);
  EXPECT_EQ(read_file_bytes(folder.write("empty", "")), "");
  EXPECT_THROW(read_file_bytes(folder.path() / "missing"), std::runtime_error);
  EXPECT_THROW(read_file_bytes(folder.path()), std::runtime_error);  // a folder
}

TEST(Platform, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TempFolder folder;
  fs::path target = folder.path() / "config.json";
  write_file_atomically(target, "first");
  write_file_atomically(target, "second, longer");
  EXPECT_EQ(read_file_bytes(target), "second, longer");
  EXPECT_THROW(write_file_atomically(folder.path() / "no" / "such.json", "x"), std::runtime_error);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_NE(temporary_sibling(target), temporary_sibling(target));
  EXPECT_EQ(temporary_sibling(target).parent_path(), target.parent_path());
}

}  // namespace
}  // namespace velmora
