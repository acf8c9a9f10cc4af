// The built velmora-cli run in temporary working folders: exit status, files and output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "fixtures/bcf_reader.h"
#include "fixtures/run_inputs.h"
#include "fixtures/temp_folder.h"
#include "shared/platform.h"

namespace {

namespace fs = std::filesystem;
using velmora::fixtures::TempFolder;

// A status of -1 means the command did not end by a normal exit, which a POSIX exit status, 0 to
// 255, can never be mistaken for.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object for each test, so each test starts with its own folder_
// and finds no output of another test in it. Tests that need a different or a fresh folder per
// case use the static forms with an explicit path.
class Command : public ::testing::Test {
 protected:
  // Gives a folder the layout the command expects: the workbook in data/ and the example models in
  // models/. It places no config.json, so the tests can tell whether a run creates one.
  static void use_examples(const fs::path& folder) {
    const fs::path examples = fs::path(VELMORA_SOURCE_DIR) / "examples";
    // Makes the folder itself as well when it does not exist yet, as for the Japanese-named one;
    // copy_file creates no parent folders.
    fs::create_directories(folder / "data");
    fs::copy_file(examples / "data" / "codedata_202504_01.xlsx", folder / "data" / "codedata_202504_01.xlsx");
    // Without the recursive option fs::copy creates the target folder and copies just the files
    // directly in it, not subfolders.
    fs::copy(examples / "models", folder / "models");
  }
  void use_examples() { use_examples(folder_.path()); }

  Outcome run(const std::string& args) { return run_in(folder_.path(), args); }
  // Runs the command through the shell with folder as its working folder, waits for it, then reads
  // both streams back from files. The folder must exist. It must also be an absolute path, because
  // the redirections are opened after the cd. The two text files lie beside output/, not in it, so
  // they do not disturb the tests that count run folders.
  static Outcome run_in(const fs::path& folder, const std::string& args) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    Outcome o;
#ifdef _WIN32
    // The wide command line, so Japanese folder and file names reach the command intact.
    const fs::path exe = fs::absolute(fs::path(VELMORA_BINARY_DIR) / "velmora-cli.exe").make_preferred();
    // cd /d changes the drive as well as the folder, and && keeps the command from running if that
    // fails. The arguments go in unquoted, so a test whose file name holds a space writes the
    // quotes itself.
    std::wstring command = L"cd /d \"" + folder.wstring() + L"\" && \"" + exe.wstring() + L"\" " +
                           velmora::path_from_utf8(args).wstring() + L" > \"" + out.wstring() + L"\" 2> \"" +
                           err.wstring() + L"\"";
    o.status = _wsystem(command.c_str());
#else
    // The paths are in single quotes but args is not, so the shell still splits it into arguments
    // and honours the double quotes inside it. Without those, the ";" in "models/v1.2;final.ifc"
    // would end the shell command.
    std::string command = "cd '" + folder.string() + "' && '" + std::string(VELMORA_BINARY_DIR) +
                          "/velmora-cli' " + args + " > '" + out.string() + "' 2> '" + err.string() + "'";
    // The value is a wait status, not the exit status: on Linux an exit with 2 comes back as 512,
    // and WEXITSTATUS turns it into 2. A process ended by a signal has no exit status and gives
    // -1.
    int raw = std::system(command.c_str());
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    o.out = TempFolder::read(out);
    o.err = TempFolder::read(err);
    return o;
  }

  // The files of the only run folder.
  fs::path run_folder() const {
    // Returns the first entry found, and directory order is unspecified, so the result is definite
    // only while output/ holds one entry. A missing output/ makes the iterator throw, which fails
    // the test; an empty one gives an empty path.
    for (const auto& entry : fs::directory_iterator(folder_.path() / "output")) return entry.path();
    return {};
  }

  TempFolder folder_;
};

TEST_F(Command, CleanModelsExitZeroWithAllFiles) {
  use_examples();
  Outcome o = run("models/bridge_substructure_ifc4.ifc");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("処理が正常に完了しました。"), std::string::npos);
  EXPECT_NE(o.out.find("IFC処理完了 \n\n"), std::string::npos);
  for (const char* name : {"log.txt", "result.xlsx", "result.xml"}) EXPECT_TRUE(fs::exists(run_folder() / name)) << name;
  // The folder had no config.json before the run, so finding one here would mean the run wrote it.
  EXPECT_FALSE(fs::exists(folder_.path() / "data" / "config.json"));
}

// The example exported as Japanese authoring tools write (Shift_JIS escapes, \S\' in the header
// and in strings) converts like any clean model.
TEST_F(Command, TheJapaneseExportExampleConverts) {
  use_examples();
  Outcome o = run("models/abutment_japanese_export_ifc2x3.ifc");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  const std::string xml = TempFolder::read(run_folder() / "result.xml");
  // The search compares UTF-8 bytes, so a work name with an escape left undecoded would not match.
  EXPECT_NE(xml.find("<工事名>市道1号線道路改良工事（A1橋台 透水対策）</工事名>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<数量>186.4</数量>"), std::string::npos) << xml;
}

// A working folder named with Japanese characters and a space, a model with a Japanese name:
// the run works, the message shows the native run folder path, log.txt alone ends lines with the
// platform's line ending, and the console text is UTF-8 in a file.
TEST_F(Command, JapaneseNamesWithSpacesAndNativePaths) {
  // A subfolder of folder_ serves as the working folder, so this test goes through run_in and the
  // static use_examples instead of their short forms.
  const fs::path work = folder_ / "工事 フォルダ";
  use_examples(work);
  // path_from_utf8 turns the UTF-8 literal into a native path, so the copy gets the same name that
  // the command line passes below.
  fs::copy_file(work / "models" / "bridge_substructure_ifc4.ifc", work / velmora::path_from_utf8("models/橋脚 モデル.ifc"));
  Outcome o = run_in(work, "\"models/橋脚 モデル.ifc\"");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("処理が正常に完了しました。"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(velmora::native_path_text(work / "output")), std::string::npos) << o.out;
  // run_folder() looks under folder_ itself, not under work, so the run folder is taken here
  // directly. The status assertion above has to come first: without output/ the iterator would
  // throw. This local also hides the fixture's run().
  fs::path run = fs::directory_iterator(work / "output")->path();
  const std::string log = TempFolder::read(run / "log.txt");
  EXPECT_NE(log.find("- 橋脚 モデル.ifc"), std::string::npos) << log;
  const std::string xml = TempFolder::read(run / "result.xml");
  for (const std::string* text : {&log, &xml}) EXPECT_NE(text->substr(0, 3), "\xEF\xBB\xBF");  // no byte-order mark
  EXPECT_EQ(xml.find('\r'), std::string::npos);
  std::size_t line_ends = 0, crlf = 0;
  // Counts all line ends and, separately, those preceded by a carriage return: "a\r\nb\n" gives
  // line_ends 2 and crlf 1. The log must be wholly one or the other, so crlf has to equal
  // line_ends or be 0.
  for (std::size_t i = 0; i < log.size(); ++i)
    if (log[i] == '\n') {
      ++line_ends;
      // The test on i keeps a newline at position 0 from reading before the start of the text.
      if (i > 0 && log[i - 1] == '\r') ++crlf;
    }
  // A log without line ends would satisfy the next comparison on every platform, as 0 equals 0.
  EXPECT_GT(line_ends, 1u);
  EXPECT_EQ(crlf, velmora::TEXT_LINE_ENDING == "\r\n" ? line_ends : 0u);
  EXPECT_EQ(o.out.find('\r'), std::string::npos);  // the console lines keep "\n" in a file
}

// Each argument is one model file: a ";" in its name is part of the name.
TEST_F(Command, AFileNameHoldingASemicolonIsOneModel) {
  use_examples();
  const fs::path models = folder_.path() / "models";
  // The name has a dot before the semicolon too, so a split at ";" would leave two plausible
  // pieces, "v1.2" and "final.ifc".
  fs::copy_file(models / "bridge_substructure_ifc4.ifc", models / "v1.2;final.ifc");
  // The inner double quotes are for the shell, which would otherwise take the ";" as the end of
  // the command.
  Outcome o = run("\"models/v1.2;final.ifc\"");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // The "1/1" shows that the argument was counted as one file; two pieces would have made the
  // total 2.
  EXPECT_NE(o.out.find("ファイル名： v1.2;final.ifc (1/1ファイル)"), std::string::npos) << o.out;
  EXPECT_NE(TempFolder::read(run_folder() / "log.txt").find("- v1.2;final.ifc"), std::string::npos);
  EXPECT_TRUE(fs::exists(run_folder() / "result.xml"));
}

// The options' help lines, made from the option table, keep their layout.
TEST_F(Command, HelpListsEveryOptionInItsColumn) {
  // The folder is empty here, so help has to work without a workbook or a model.
  Outcome o = run("-h");
  EXPECT_EQ(o.status, 0);
  // All the lines are joined into one search text, so their order, indentation and wrapping must
  // match exactly. Starting at the heading and ending in the paragraph after the list means an
  // option added anywhere between them fails this test until its lines are added here.
  EXPECT_NE(o.out.find("\nOptions:\n"
                       "  --codedata FILE_NAME  code data workbook in data/ (default: the first one by name)\n"
                       "  --type TYPE           model type: IFC (default), J-LandXML or Excel\n"
                       "  --compare-with RUN_FOLDER\n"
                       "                        compare the run with an earlier run folder of the same model\n"
                       "                        type (output/<YYYYMMDD_HHMMSS>): changes.xlsx is written beside\n"
                       "                        the other files and, for IFC, result.bcf closes the problems\n"
                       "                        that were fixed\n"
                       "  --export-ids FILE     write the code data workbook's requirements as an IDS file\n"
                       "                        (for the model's authors to check their IFC models against\n"
                       "                        before they export them); no model file is converted\n"
                       "  -h, --help            show this text\n"
                       "\nSeveral IFC files"),
            std::string::npos)
      << o.out;
  // Help ends the command where it stands, before later arguments are read.
  EXPECT_EQ(run("--help --bogus").status, 0);
  // The same two arguments in the other order: the unknown option is met first and ends the
  // command with the usage status.
  EXPECT_EQ(run("--bogus --help").status, 2);
}

TEST_F(Command, CivilTypesAreChosenByOption) {
  use_examples();
  // The workbook is given by its bare name, which the command looks up in data/, while the model
  // path is relative to the working folder.
  Outcome o = run("--codedata codedata_202504_01.xlsx --type J-LandXML models/earthworks_jlandxml.xml");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(fs::exists(run_folder() / "result.xml"));
}

// Status 1 stands for a run that finished but found problems in the model: the log, the check
// workbook and the BCF file are written, and result.xml is held back.
TEST_F(Command, ModelProblemsExitOneWithLogCheckWorkbookAndBcf) {
  use_examples();
  Outcome o = run("models/bridge_with_mistakes.ifc");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.out.find("IFCの読み込みでエラーが発生しました。\nエラー件数: "), std::string::npos);
  EXPECT_TRUE(fs::exists(run_folder() / "log.txt"));
  EXPECT_TRUE(fs::exists(run_folder() / "result.xlsx"));
  EXPECT_FALSE(fs::exists(run_folder() / "result.xml"));
  // The example's mistakes go to the model's author as one topic per code of the log, each
  // selecting the object that has it.
  ASSERT_TRUE(fs::exists(run_folder() / "result.bcf"));
  EXPECT_NE(o.out.find("BCFファイル(.bcf)を保存しました: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("BCFファイル：result.bcf\n"), std::string::npos) << o.out;
  const std::string log = TempFolder::read(run_folder() / "log.txt");
  std::vector<std::string> logged;
  // Collects the code of each log line that starts with "[E". With the newline at position 10,
  // "\n[EB2000-1]" has its "]" at 20, so the code starts at 12 and is 20 - 10 - 2 = 8 characters
  // long. The search needs the newline, so a code on the very first line would not be collected.
  for (std::size_t at = log.find("\n[E"); at != std::string::npos; at = log.find("\n[E", at + 1))
    logged.push_back(log.substr(at + 2, log.find(']', at) - at - 2));
  std::vector<std::string> topics;
  for (const auto& [name, body] : velmora::fixtures::read_zip_entries(TempFolder::read(run_folder() / "result.bcf"))) {
    // The archive holds other entries as well; only a topic's markup carries the label compared
    // below.
    if (!name.ends_with("/markup.bcf")) continue;
    topics.push_back(velmora::fixtures::xpath_value(body, "/Markup/Topic/Labels"));
    EXPECT_EQ(velmora::fixtures::xpath_value(body, "/Markup/Header/File/Filename"), "bridge_with_mistakes.ifc");
  }
  // Checked first because two empty lists would pass the comparison that follows.
  EXPECT_FALSE(topics.empty());
  // Compares the whole lists, so order and repeated codes count: two log lines with the same code
  // need two topics.
  EXPECT_EQ(topics, logged);
}

TEST_F(Command, WorkspaceAndUsageProblemsExitTwo) {
  struct Case {
    bool examples;
    std::string args;
    // The two streams are searched as one text, so a case does not fix which of them carries the
    // message.
    std::string expected;  // in stdout or stderr
  };
  // The first case runs in an empty folder, so it fails for the missing workspace before the model
  // matters. The others have the examples in place, so just the arguments are at fault.
  const Case cases[] = {
      {false, "a.ifc", "[EB2000-1]"},
      {true, "models/none.ifc", "[EB2100-1]"},
      {true, "models/earthworks_jlandxml.xml", "[EB1100-2]"},
      {true, "--type LandXML models/earthworks_jlandxml.xml", "unknown model type"},
      {true, "", "no model file"},
      {true, "--codedata codedata_202404_01.xlsx models/bridge_substructure_ifc4.ifc", "[EB2002-1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A new folder for each case, so nothing left by an earlier one can affect the checks that no
    // output/ and no config.json exist.
    TempFolder folder;
    if (c.examples) use_examples(folder.path());
    Outcome o = run_in(folder.path(), c.args);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE((o.out + o.err).find(c.expected), std::string::npos) << o.out << o.err;
    EXPECT_FALSE(fs::exists(folder.path() / "output"));
    EXPECT_FALSE(fs::exists(folder.path() / "data" / "config.json"));
  }
}

// A run compared with the earlier run of the same civil file names changes.xlsx; folders it
// cannot compare with end it with status 2 before any folder is made.
TEST_F(Command, CompareWithAnEarlierRunFolder) {
  use_examples();
  ASSERT_EQ(run("--type J-LandXML models/earthworks_jlandxml.xml").status, 0);
  // Has to be taken before the second run, while output/ holds a single folder for run_folder() to
  // return.
  const fs::path earlier = run_folder();
  const std::string earlier_name = velmora::path_to_utf8(earlier.filename());
  Outcome o = run("--type J-LandXML --compare-with output/" + earlier_name + " models/earthworks_jlandxml.xml");
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  // Both runs convert the same unchanged file, so the number of changed work types must be 0.
  EXPECT_NE(o.out.find("比較用ファイル：changes.xlsx（前回の結果: " + earlier_name + "）\n数量の変わった工種: 0件\n"),
            std::string::npos)
      << o.out;
  std::size_t folders = 0, with_changes = 0;
  for (const auto& entry : fs::directory_iterator(folder_.path() / "output")) {
    ++folders;
    // The bool adds 1 for a folder that has the file. Of the two folders exactly one may have it,
    // so a comparison must not add the file to both.
    with_changes += fs::exists(entry.path() / "changes.xlsx");
  }
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(with_changes, 1u);

  // Makes a folder that looks like a run but has no run_record.json, for the third case below.
  folder_.write("output/no_record/log.txt", "x");
  struct Case {
    std::string args;
    std::string expected;
  };
  // The earlier folder comes from a J-LandXML run, so naming it with an IFC model gives the type
  // mismatch. The last two cases differ in that one passes an empty value and the other no value
  // at all.
  const Case cases[] = {
      {"--compare-with output/missing models/bridge_substructure_ifc4.ifc", "フォルダがありません。"},
      {"--compare-with output/" + earlier_name + " models/bridge_substructure_ifc4.ifc",
       "前回の結果はJ-LandXMLのモデルの結果のため、IFCのモデルとは比較できません。"},
      {"--compare-with output/no_record models/bridge_substructure_ifc4.ifc", "比較用の記録（run_record.json）がありません。"},
      {"--compare-with \"\" models/bridge_substructure_ifc4.ifc", "--compare-with needs a folder"},
      {"models/bridge_substructure_ifc4.ifc --compare-with", "--compare-with needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // These cases share one working folder, unlike the other tables in this file, so a folder left
    // behind by a refused run would raise the count for this case and the ones after it.
    Outcome bad = run(c.args);
    EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
    EXPECT_NE((bad.out + bad.err).find(c.expected), std::string::npos) << bad.out << bad.err;
    std::size_t now = 0;
    for (const auto& entry : fs::directory_iterator(folder_.path() / "output")) now += entry.is_directory();
    EXPECT_EQ(now, 3u);  // the two runs and the folder without a record
  }
}

TEST_F(Command, UnreadableCodedataIsAnUnexpectedFailure) {
  use_examples();
  // Replaces the copied workbook with plain text under the same name, so the file is found but
  // cannot be opened as a workbook. That gives status 3, where a workbook that is not found gives
  // 2.
  folder_.write("data/codedata_202504_01.xlsx", "not a workbook");
  Outcome o = run("models/bridge_substructure_ifc4.ifc");
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  EXPECT_NE(o.out.find("処理中に予期せぬエラーが発生しました。"), std::string::npos);
  EXPECT_FALSE(o.err.empty());
}

TEST_F(Command, ExportIdsWritesTheWorkbooksRequirementsAndNamesTheFile) {
  use_examples();
  // The export does not create the target's folder; a missing one is an error, as the
  // "missing/x.ids" case below shows.
  fs::create_directories(folder_.path() / velmora::path_from_utf8("渡す ファイル"));
  Outcome o = run("--export-ids \"渡す ファイル/要件.ids\"");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const fs::path written = folder_.path() / velmora::path_from_utf8("渡す ファイル/要件.ids");
  // The argument is relative with a forward slash, but the message must show the full path in the
  // platform's own form.
  EXPECT_NE(o.out.find("IDSファイルを出力しました。\n\n出力ファイル: " + velmora::native_path_text(written)),
            std::string::npos)
      << o.out;
  // Loaded as for a run: its progress lines, and the cache beside the workbook.
  EXPECT_NE(o.out.find("工事工種体系ツリーコードデータ読み込み完了"), std::string::npos);
  EXPECT_TRUE(fs::exists(folder_.path() / "data" / "codedata_202504_01.sqlite"));
  // rfind with position 0 can match only at the start, so the comparison with 0 is a prefix test:
  // nothing, not even a byte-order mark, may precede the XML declaration.
  const std::string ids = TempFolder::read(written);
  EXPECT_EQ(ids.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ids xmlns=\"http://standards.buildingsmart.org/IDS\"", 0),
            0u);
  EXPECT_NE(ids.find("identifier=\"1_2_1_1_1\""), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.path() / "output"));  // no run
}

TEST_F(Command, ExportIdsProblemsExitAsARunsWould) {
  struct Case {
    std::string args;
    // The word "header" is a switch for a workbook with column names only; other non-empty text is
    // written into the file as it stands.
    std::string workbook;  // replaces the example workbook when not empty
    int status;
    std::string expected;
  };
  // Statuses follow those of a run: 2 for wrong arguments, a missing or empty workbook or an
  // unwritable target, and 3 for a file that is no workbook.
  const Case cases[] = {
      {"--export-ids x.ids --codedata codedata_202404_01.xlsx", "", 2, "[EB2002-1]"},
      {"--export-ids x.ids models/bridge_substructure_ifc4.ifc", "", 2, "takes no model file"},
      {"--export-ids", "", 2, "needs a value"},
      {"--export-ids missing/x.ids", "", 2, "IDSファイルを書き込めませんでした。"},
      {"--export-ids x.ids", "header", 2, "[EC3001-1]"},
      {"--export-ids x.ids", "not a workbook", 3, "処理中に予期せぬエラーが発生しました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.workbook);
    TempFolder folder;
    use_examples(folder.path());
    if (c.workbook == "header") {
      // The 21 column names without a row.
      velmora::fixtures::write_workbook(folder.path() / "data" / "codedata_202504_01.xlsx",
                                        {[] {
                                          // Builds the single header row, turning each column name
                                          // into a Value, since write_workbook takes a list of
                                          // rows.
                                          std::vector<velmora::Value> h;
                                          for (const auto& n : velmora::fixtures::codedata_header()) h.emplace_back(n);
                                          return h;
                                        }()});
    } else if (!c.workbook.empty()) {
      folder.write("data/codedata_202504_01.xlsx", c.workbook);
    }
    Outcome o = run_in(folder.path(), c.args);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_NE((o.out + o.err).find(c.expected), std::string::npos) << o.out << o.err;
    // None of the failures may leave an IDS file behind, including those that occur while the
    // workbook is being loaded.
    EXPECT_FALSE(fs::exists(folder.path() / "x.ids"));
  }
}

TEST_F(Command, HelpExplainsTheExitStatus) {
  Outcome o = run("--help");
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Usage: velmora-cli"), std::string::npos);
  EXPECT_NE(o.out.find("Exit status"), std::string::npos);
  EXPECT_NE(o.out.find("--export-ids FILE"), std::string::npos);
}

}  // namespace
