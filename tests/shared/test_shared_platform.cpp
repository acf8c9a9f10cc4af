#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif
#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "shared/parallel.h"
#include "shared/platform.h"
#include "shared/utf8.h"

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

// Messages show the path with the system's own separator; the generic form has "/" on every
// system, and a backslash separates folders only on Windows.
TEST(Platform, NativeAndGenericPathText) {
  struct Case {
    std::string path;
    std::string windows_native;  // on Windows; elsewhere both forms are the text as given
    std::string windows_generic;
  };
  const Case cases[] = {
      {"data/工事/model.ifc", "data\\工事\\model.ifc", "data/工事/model.ifc"},
      {"C:/work\\out/log.txt", "C:\\work\\out\\log.txt", "C:/work/out/log.txt"},
      {"model.ifc", "model.ifc", "model.ifc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path path = path_from_utf8(c.path);
#ifdef _WIN32
    EXPECT_EQ(native_path_text(path), c.windows_native);
    EXPECT_EQ(generic_path_text(path), c.windows_generic);
#else
    EXPECT_EQ(native_path_text(path), c.path);
    EXPECT_EQ(generic_path_text(path), c.path);
#endif
  }
}

TEST(Platform, ReadFileBytes) {
  TempFolder folder;
  std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(read_file_bytes(folder.write("f.bin", bytes)), bytes);
  EXPECT_EQ(read_file_bytes(folder.write("empty", "")), "");
  EXPECT_THROW(read_file_bytes(folder.path() / "missing"), std::runtime_error);
  EXPECT_THROW(read_file_bytes(folder.path()), std::runtime_error);  // a folder
}

// Mapped or copied, the bytes are the file's and a NUL follows them, also after the pages are
// given back; a file of whole pages (no room for the NUL in the mapping) is copied.
TEST(Platform, MappedFileGivesTheBytesFollowedByNul) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string pattern;
  for (int i = 0; i < 3 * 4096 + 17; ++i) pattern += static_cast<char>('a' + i % 26);
  const std::vector<Case> cases = {
      {"short", std::string("a\0b\r\n\xff", 6)},
      {"empty", ""},
      {"pages", pattern},
      {"one_page", std::string(4096, 'x')},
      {"two_pages", std::string(8192, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MappedFile file(folder.write(c.name, c.bytes));
    EXPECT_EQ(file.bytes(), c.bytes);
    EXPECT_EQ(file.bytes().data()[c.bytes.size()], '\0');
    file.release_pages();
    EXPECT_EQ(file.bytes(), c.bytes);
    EXPECT_EQ(file.bytes().data()[c.bytes.size()], '\0');
  }
  EXPECT_THROW(MappedFile(folder.path() / "missing"), std::runtime_error);
  EXPECT_THROW(MappedFile(folder.path()), std::runtime_error);  // a folder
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

TEST(Platform, OpenablePathExtendsOnlyLongWindowsPaths) {
  const std::string long_part(150, 'a');
  struct Case {
    std::string path;
    std::string windows;  // expected on Windows; elsewhere every path stays as it is
  };
  const Case cases[] = {
      {"C:\\work\\model.ifc", "C:\\work\\model.ifc"},
      {"C:\\" + long_part + "\\x\\..\\" + long_part + "\\f.txt",
       "\\\\?\\C:\\" + long_part + "\\" + long_part + "\\f.txt"},
      {"C:/" + long_part + "/./" + long_part + "/f.txt", "\\\\?\\C:\\" + long_part + "\\" + long_part + "\\f.txt"},
      {"\\\\server\\share\\" + long_part + "\\" + long_part, "\\\\?\\UNC\\server\\share\\" + long_part + "\\" + long_part},
      {"\\\\?\\C:\\" + long_part + "\\" + long_part, "\\\\?\\C:\\" + long_part + "\\" + long_part},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
#ifdef _WIN32
    EXPECT_EQ(openable_path_utf8(path_from_utf8(c.path)), c.windows);
#else
    EXPECT_EQ(openable_path_utf8(path_from_utf8(c.path)), c.path);
#endif
  }
}

TEST(Platform, FilesOpenBeyondTheClassicPathLength) {
  TempFolder folder;
  fs::path deep = folder.path();
  while (path_to_utf8(deep).size() < 400) deep /= path_from_utf8("長いフォルダ名 0123456789");
  fs::create_directories(openable_path(deep));
  const fs::path file = deep / "config.json";
  write_file_atomically(file, "first");
  write_file_atomically(file, "second");
  EXPECT_EQ(read_file_bytes(file), "second");
  // Removed from the deepest folder up: a whole-tree removal walks with the classic length.
  fs::remove(openable_path(file));
  for (fs::path p = deep; p != folder.path(); p = p.parent_path()) fs::remove(openable_path(p));
}

// Libraries that call fopen with char text: a name no single ANSI code page holds (Japanese and
// Korean together) still opens, for an existing file and for a new one.
TEST(Platform, NarrowPathTextOpensAnyName) {
  TempFolder folder;
  const fs::path dir = folder / "工事 한글";
  fs::create_directories(dir);
  const fs::path existing = dir / path_from_utf8("既存 파일.txt");
  write_file_atomically(existing, "old");
  FILE* in = std::fopen(narrow_path_text(existing).c_str(), "rb");
  ASSERT_NE(in, nullptr) << narrow_path_text(existing);
  char buffer[8] = {};
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 3u);
  std::fclose(in);
  EXPECT_EQ(std::string(buffer), "old");

  const fs::path fresh = dir / "new.txt";
  FILE* out = std::fopen(narrow_path_text(fresh).c_str(), "wb");
  ASSERT_NE(out, nullptr) << narrow_path_text(fresh);
  std::fputs("new", out);
  std::fclose(out);
  EXPECT_EQ(read_file_bytes(fresh), "new");
}

TEST(Platform, ArgumentsAsUtf8) {
  char program[] = "velmora-cli";
  char model[] = "models/橋脚 モデル.ifc";
  char* argv[] = {program, model};
  const std::vector<std::string> args = utf8_arguments(2, argv);
#ifdef _WIN32
  // Windows: the process's own wide command line, whatever main received.
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args.front().find("test_shared_platform"), std::string::npos) << args.front();
#else
  EXPECT_EQ(args, (std::vector<std::string>{"velmora-cli", "models/橋脚 モデル.ifc"}));
#endif
}

TEST(Platform, ConsoleTextIsWrittenWholeCharactersAtATime) {
  const std::string ja = "工";  // three bytes
  const std::string emoji = "\xF0\x9F\x93\x90";
  struct Case {
    std::string text;
    std::size_t complete;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a" + ja, 4},
      {"a" + ja.substr(0, 1), 1},
      {"a" + ja.substr(0, 2), 1},
      {emoji, 4},
      {"x" + emoji.substr(0, 3), 1},
      {"\x80\x80", 2},    // stray continuation bytes: nothing to wait for
      {"a\xFF", 2},       // an invalid byte is passed on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8_complete_prefix(c.text), c.complete);
  }
}

TEST(Platform, WindowFontsPreferBizUdGothicWithAJapaneseFallback) {
  const std::vector<std::string> families = ui_font_families();
  ASSERT_GE(families.size(), 2u);
  EXPECT_EQ(families.front(), "BIZ UDゴシック");
}

// The folder's file names, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(path_to_utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Platform, AFailedWriteKeepsTheOldFileAndRemovesItsTemporaryFile) {
  using Kind = WriteFault::Kind;
  struct Case {
    const char* label;
    WriteFault fault;
    const char* reason;
  };
  const Case cases[] = {
      {"device full after 3 bytes", {Kind::NoSpace, "", 3}, "No space left on device"},
      {"device full at once", {Kind::NoSpace, "target.txt", 0}, "No space left on device"},
      {"permission denied", {Kind::PermissionDenied, "target.txt"}, "Permission denied"},
      {"rename refused", {Kind::RenameRefused, ""}, "cannot replace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder folder;
    const fs::path target = folder.path() / "target.txt";
    write_file_atomically(target, "old contents");
    set_write_fault(c.fault);
    try {
      write_file_atomically(target, "new contents, longer than the old");
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path_to_utf8(target)), std::string::npos) << e.what();
    }
    set_write_fault({});
    EXPECT_EQ(read_file_bytes(target), "old contents");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"target.txt"});
  }
}

TEST(Platform, AWriteFaultAppliesToItsFileNameOnly) {
  TempFolder folder;
  set_write_fault({WriteFault::Kind::PermissionDenied, "log.txt"});
  EXPECT_NO_THROW(write_file_atomically(folder.path() / "result.xml", "x"));
  EXPECT_THROW(write_file_atomically(folder.path() / "log.txt", "x"), std::runtime_error);
  set_write_fault({});
  EXPECT_NO_THROW(write_file_atomically(folder.path() / "log.txt", "x"));
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"log.txt", "result.xml"}));
}

TEST(Platform, AFileThatFitsBeforeTheDeviceFillsIsWritten) {
  TempFolder folder;
  set_write_fault({WriteFault::Kind::NoSpace, "", 5});
  EXPECT_NO_THROW(write_file_atomically(folder.path() / "small", "12345"));
  set_write_fault({});
  EXPECT_EQ(read_file_bytes(folder.path() / "small"), "12345");
}

// A file given in pieces is their concatenation; the device filling up inside any piece fails
// the whole write and keeps the old file.
TEST(Platform, AFileInPiecesIsWrittenWholeOrNotAtAll) {
  TempFolder folder;
  const fs::path target = folder.path() / "book.bin";
  const std::vector<std::string_view> pieces = {"abc", "", "defgh", "i"};
  write_file_atomically(target, pieces);
  EXPECT_EQ(read_file_bytes(target), "abcdefghi");
  for (std::size_t fit : {0u, 2u, 3u, 5u, 8u}) {
    SCOPED_TRACE(fit);
    set_write_fault({WriteFault::Kind::NoSpace, "", fit});
    EXPECT_THROW(write_file_atomically(target, std::vector<std::string_view>{"123", "4567", "89"}), std::runtime_error);
    set_write_fault({});
    EXPECT_EQ(read_file_bytes(target), "abcdefghi");
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"book.bin"});
  }
  set_write_fault({WriteFault::Kind::NoSpace, "", 9});
  EXPECT_NO_THROW(write_file_atomically(target, std::vector<std::string_view>{"123", "4567", "89"}));
  set_write_fault({});
  EXPECT_EQ(read_file_bytes(target), "123456789");
}

// The huge-page hint never costs a buffer its bytes, whatever its start and size: a written
// buffer keeps what it holds and takes more writes, and a small or empty one is left alone.
TEST(Platform, HugePageHintKeepsTheBuffersBytes) {
  std::vector<unsigned char> buffer((std::size_t{9} << 20) + 7);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 31 + 7);
  const std::vector<unsigned char> written = buffer;
  prefer_huge_pages(buffer.data() + 3, buffer.size() - 5);
  prefer_huge_pages(buffer.data(), buffer.size());
  prefer_huge_pages(buffer.data() + 1, 100);
  prefer_huge_pages(buffer.data(), 0);
  prefer_huge_pages(nullptr, buffer.size());
  EXPECT_EQ(buffer, written);
  for (std::size_t i = 0; i < buffer.size(); i += 4096) buffer[i] ^= 0xFF;
  for (std::size_t i = 0; i < buffer.size(); i += 4096) EXPECT_EQ(buffer[i], written[i] ^ 0xFF) << i;
}

TEST(Platform, UsableCpuCountIsAtLeastOne) {
  EXPECT_GE(usable_cpu_count(), 1u);
  EXPECT_EQ(worker_count(0, 1000), usable_cpu_count());
  EXPECT_EQ(worker_count(3, 2), 2u);
}

#ifdef __linux__
// The count follows the cores the process may run on, not the machine's: this thread is
// limited to one core, then (where there are two) to two, and set free again afterwards.
TEST(Platform, UsableCpuCountFollowsTheAffinity) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(usable_cpu_count(), static_cast<std::size_t>(CPU_COUNT(&original)));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  struct Restore {
    cpu_set_t& set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{original};
  for (std::size_t n = 1; n <= std::min<std::size_t>(2, allowed.size()); ++n) {
    SCOPED_TRACE(n);
    cpu_set_t limited;
    CPU_ZERO(&limited);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &limited);
    ASSERT_EQ(sched_setaffinity(0, sizeof limited, &limited), 0);
    EXPECT_EQ(usable_cpu_count(), n);
    EXPECT_EQ(worker_count(0, 1000), n);
  }
}
#endif

}  // namespace
}  // namespace velmora
