// Writes the example workspace: a code data workbook for a road improvement project (earthworks
// and a bridge substructure) and sample models of every type that refer to its codes, one of
// them written as Japanese authoring tools export (Shift_JIS escapes).
// The workspace's IDS file (requirements_<code version>.ids) is written from the example
// workbook as loaded by the code data loader, as velmora-cli --export-ids writes it.
// Usage: make_examples EXAMPLES_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "codedata/codedata.h"
#include "ids/ids_document.h"
#include "shared/platform.h"
#include "shared/utf8.h"
#include "shared/vocabulary.h"
#include "table/xlsx.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Goes into the workbook's file name, the default set names, the LandXML codeCriterion property,
// the CodeCriterion column and the IDS file's name and content. One constant keeps these in step,
// so a change here moves the whole workspace to another version; only the deliberately older set
// in the faulty bridge spells out its own.
constexpr const char* CODE_VERSION = "202504_01";

// ---------------------------------------------------------------- code data workbook

struct Answer {
  int number;
  std::string name;
};
// Answers are looked up by their number and not by position, so numbers must be unique within a
// question, and question numbers within a work type. An empty answer_unit means the question has
// no unit and becomes a missing cell in the workbook.
struct Question {
  int number;
  std::string name;
  int attribute;  // 属性
  int division;   // 区分
  std::vector<Answer> answers;
  std::string answer_unit;
};
// One row of the five-level tree, L0 to L4. codes[i] and names[i] belong to the same level, and
// the five codes joined by underscores are the key that the sample models use to refer to it.
struct WorkType {
  int codes[5];
  std::string names[5];
  std::string unit;
  std::string summary_unit;
  std::vector<Question> questions;
};

const std::string L0 = "道路改良";

// The questions are shared constants copied into the types that ask them, so a change to one of
// them reaches each type listing it. Answers in the sample models refer to these numbers; removing
// a question or answer that a model still uses makes question_of or answer_of throw while the
// models are written. A type with an empty question list is valid.
std::vector<WorkType> work_types() {
  const Question soil{1, "土質", 1, 1, {{1, "砂質土"}, {2, "粘性土"}}, ""};
  const Question method{2, "施工方法", 1, 2, {{1, "オープンカット"}, {2, "片切掘削"}}, ""};
  const Question width{1, "施工幅員", 1, 1, {{1, "2.5m未満"}, {2, "2.5m以上4.0m未満"}, {3, "4.0m以上"}}, "m"};
  const Question slope_soil{1, "法面の土質", 1, 1, {{1, "レキ質土・砂及び砂質土"}, {2, "粘性土"}}, ""};
  const Question compaction{1, "法面締固め", 1, 2, {{1, "有り"}, {2, "無し"}}, ""};
  const Question concrete{1, "コンクリート規格", 2, 1,
                          {{1, "18-8-40(高炉)"}, {2, "24-8-25(高炉)"}, {3, "30-8-25(高炉)"}}, "N/mm2"};
  const Question placing{2, "打設方法", 2, 2, {{1, "ポンプ車"}, {2, "クレーン車"}}, ""};
  const Question rebar{1, "鉄筋規格", 2, 1, {{1, "SD295"}, {2, "SD345"}}, ""};
  const Question form{1, "型枠の種類", 2, 1, {{1, "一般型枠"}, {2, "化粧型枠"}}, ""};
  const Question backfill{1, "埋戻し種別", 1, 1, {{1, "A種"}, {2, "B種"}}, ""};

  const std::string earth = "道路土工";
  const std::string bridge = "橋梁下部";
  return {
      {{1, 1, 1, 1, 1}, {L0, earth, "掘削工", "掘削", "土砂掘削"}, "m3", "m3", {soil, method}},
      {{1, 1, 1, 1, 2}, {L0, earth, "掘削工", "掘削", "軟岩掘削"}, "m3", "m3", {}},
      {{1, 1, 2, 1, 1}, {L0, earth, "盛土工", "路体盛土", "路体盛土"}, "m3", "m3", {width}},
      {{1, 1, 2, 2, 1}, {L0, earth, "盛土工", "路床盛土", "路床盛土"}, "m3", "m3", {width}},
      {{1, 1, 3, 1, 1}, {L0, earth, "法面整形工", "法面整形", "切土部"}, "m2", "m2", {slope_soil}},
      {{1, 1, 3, 1, 2}, {L0, earth, "法面整形工", "法面整形", "盛土部"}, "m2", "m2", {compaction}},
      {{1, 2, 1, 1, 1}, {L0, bridge, "橋台工", "橋台躯体工", "コンクリート"}, "m3", "m3", {concrete, placing}},
      {{1, 2, 1, 1, 2}, {L0, bridge, "橋台工", "橋台躯体工", "鉄筋"}, "t", "t", {rebar}},
      {{1, 2, 1, 1, 3}, {L0, bridge, "橋台工", "橋台躯体工", "型枠"}, "m2", "m2", {form}},
      {{1, 2, 1, 1, 4}, {L0, bridge, "橋台工", "橋台躯体工", "足場"}, "m2", "掛m2", {}},
      {{1, 2, 1, 2, 1}, {L0, bridge, "橋台工", "基礎工", "基礎材"}, "m2", "m2", {}},
      {{1, 2, 2, 1, 1}, {L0, bridge, "RC橋脚工", "橋脚躯体工", "コンクリート"}, "m3", "m3", {concrete, placing}},
      {{1, 2, 2, 1, 2}, {L0, bridge, "RC橋脚工", "橋脚躯体工", "鉄筋"}, "t", "t", {rebar}},
      {{1, 2, 2, 1, 3}, {L0, bridge, "RC橋脚工", "橋脚躯体工", "型枠"}, "m2", "m2", {form}},
      {{1, 2, 2, 1, 4}, {L0, bridge, "RC橋脚工", "橋脚躯体工", "足場"}, "m2", "掛m2", {}},
      {{1, 2, 3, 1, 1}, {L0, bridge, "作業土工", "床掘り", "床掘り"}, "m3", "m3", {soil}},
      {{1, 2, 3, 2, 1}, {L0, bridge, "作業土工", "埋戻し", "埋戻し"}, "m3", "m3", {backfill}},
  };
}

// The question number stands in the code twice, once after the Q and once as the middle part:
// answer 2 of question 1 gives Q1_1_2. answer_codes_of builds the same form from bare numbers, so
// the two must change together.
std::string answer_code(const Question& q, const Answer& a) {
  return "Q" + std::to_string(q.number) + "_" + std::to_string(q.number) + "_" + std::to_string(a.number);
}

// Joins the levels with underscores, for instance {1, 2, 1, 1, 4} to 1_2_1_1_4. find_type and
// write_structures compare against this text, and split_code takes it apart again.
std::string joined_code(const WorkType& w) {
  std::string s;
  for (int i = 0; i < 5; ++i) s += (i ? "_" : "") + std::to_string(w.codes[i]);
  return s;
}
std::string joined_name(const WorkType& w) {
  std::string s;
  for (int i = 0; i < 5; ++i) s += (i ? "_" : "") + w.names[i];
  return s;
}

// Produces one row per answer, not per combination of answers: a type with two questions of two
// answers each gives four rows, with its levels and units repeated on each. The order of the cells
// has to follow the order of the headers, since cells are matched to columns by position alone.
Table codedata_table() {
  Table t;
  const char* headers[21] = {"L0体系管理番号", "L0体系名称", "L1体系管理番号", "L1体系名称", "L2体系管理番号",
                             "L2体系名称", "L3体系管理番号", "L3体系名称", "L4体系管理番号", "L4体系名称",
                             "積算用単位", "総括表用単位", "属性", "区分", "設問", "設問番号", "設問名称",
                             "回答", "回答番号", "回答名称", "回答単位"};
  for (const char* h : headers) t.add_column(Value(h), {});
  for (const WorkType& w : work_types()) {
    // Builds the twelve leading cells, a code and a name for each of five levels and then the two
    // units. It returns a fresh row on each call, because the callers append their own cells to
    // it.
    auto base = [&] {
      std::vector<Value> row;
      for (int i = 0; i < 5; ++i) {
        row.emplace_back(w.codes[i]);
        row.emplace_back(w.names[i]);
      }
      row.emplace_back(w.unit);
      row.emplace_back(w.summary_unit);
      return row;
    };
    if (w.questions.empty()) {
      auto row = base();
      // Nine missing cells bring the twelve of base() up to the 21 columns. Without this row a
      // type that asks nothing would not appear in the workbook at all, and its code would be
      // unknown to the loader.
      for (int i = 0; i < 9; ++i) row.push_back(Value::missing());
      t.append_row(row);
      continue;
    }
    for (const Question& q : w.questions) {
      for (const Answer& a : q.answers) {
        auto row = base();
        // From here nine cells follow, the same number that the branch without questions fills
        // with missing values. A column added to one branch must be added to the other and to the
        // headers.
        row.emplace_back(q.attribute);
        row.emplace_back(q.division);
        row.emplace_back(q.number);
        row.emplace_back("Q" + std::to_string(q.number));
        row.emplace_back(q.name);
        row.emplace_back(a.number);
        row.emplace_back(answer_code(q, a));
        row.emplace_back(a.name);
        row.push_back(q.answer_unit.empty() ? Value::missing() : Value(q.answer_unit));
        t.append_row(row);
      }
    }
  }
  return t;
}

// The result refers into the vector passed in, so that vector must outlive it; do not pass a
// temporary. An unknown code throws, which main reports as a failed run.
const WorkType& find_type(const std::vector<WorkType>& all, const std::string& code) {
  for (const auto& w : all)
    if (joined_code(w) == code) return w;
  throw std::runtime_error("no work type " + code);
}

// ---------------------------------------------------------------- STEP text

// A STEP string literal: apostrophes doubled, backslashes escaped, everything outside
// printable ASCII as \X2\ UTF-16 hex \X0\.
std::string step_string(const std::string& text) {
  std::string out = "'";
  std::size_t pos = 0;
  // Collects the UTF-16 hex of neighbouring characters so that a run shares one pair of escapes.
  // A1橋台 comes out as 'A1\X2\6A4B53F0\X0\', not with an escape around each character.
  std::string wide;
  auto flush = [&] {
    if (!wide.empty()) {
      out += "\\X2\\" + wide + "\\X0\\";
      wide.clear();
    }
  };
  // The position moves on by the length the decoder reports, so the loop relies on that length
  // being above zero even for bytes that do not decode. Such bytes are written as U+FFFD instead
  // of stopping the export.
  while (pos < text.size()) {
    Utf8Unit u = decode_utf8_at(text, pos);
    pos += u.length;
    char32_t cp = u.valid ? u.code_point : 0xFFFD;
    if (cp >= 0x20 && cp < 0x7F) {
      // A pending wide run must be closed before a plain character is appended, otherwise the
      // character would land ahead of the escaped text that precedes it in the source.
      flush();
      if (cp == '\'') out += "''";
      else if (cp == '\\') out += "\\\\";
      else out += static_cast<char>(cp);
      continue;
    }
    auto hex4 = [&](unsigned v) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04X", v);
      wide += buf;
    };
    // Code points above U+FFFF need two UTF-16 units. For U+20BB7 the remainder after subtracting
    // 0x10000 is 0x10BB7, whose upper bits give D842 and whose lower ten bits give DFB7.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      hex4(0xD800 + (cp >> 10));
      hex4(0xDC00 + (cp & 0x3FF));
    } else {
      hex4(static_cast<unsigned>(cp));
    }
  }
  // Text that ends in a non-ASCII character still has its run open here; without this call that
  // tail would be lost.
  flush();
  return out + "'";
}

// Fifteen significant digits are enough to give back the decimals written in the sample data, so
// 186.4 stays 186.4 and shows no binary rounding tail.
std::string step_real(double v) {
  std::ostringstream s;
  s.precision(15);
  s << v;
  std::string t = s.str();
  // STEP tells a real from an integer by its decimal point, so a whole value gets one appended:
  // 212.0 prints as 212 and becomes "212.".
  if (t.find_first_of(".eE") == std::string::npos) t += ".";
  return t;
}

// Deterministic 22-character GlobalIds in the IFC base-64 alphabet.
class GuidMaker {
 public:
  explicit GuidMaker(std::uint64_t seed) : state_(seed) {}
  std::string next() {
    static const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_$";
    std::string g;
    // Twenty-two base-64 characters could hold 132 bits while a GUID has 128, so the first
    // character may carry just two bits and is drawn from the first four letters of the alphabet.
    g += alphabet[step() % 4];
    for (int i = 1; i < 22; ++i) g += alphabet[step() % 64];
    // The quotes are part of the result, so it goes into a record as it is and must not pass
    // through step_string.
    return "'" + g + "'";
  }

 private:
  std::uint64_t step() {
    // A linear congruential step that relies on unsigned arithmetic wrapping at 64 bits. The same
    // seed thus gives the same sequence on each run and platform, which keeps the GlobalIds stable
    // when the examples are written again.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high 31 bits are used because the low bits of such a generator repeat quickly; the
    // lowest one simply alternates between 0 and 1.
    return state_ >> 33;
  }
  std::uint64_t state_;
};

// Collects the data section as text while handing out instance numbers. Records are appended in
// call order and text() wraps them in header and trailer at the end, so the writer can be filled
// step by step and read once it is complete.
class StepWriter {
 public:
  StepWriter(std::string schema, std::string file_name, std::uint64_t seed)
      : schema_(std::move(schema)), file_name_(std::move(file_name)), guids_(seed) {}

  // Takes the record without its number and semicolon and returns the number it was given,
  // counting from 1. Callers need that number to refer to the record, hence the parts of an object
  // are added before the object itself. Zero is never handed out, which lets 0 stand for "none" in
  // ModelBase and single_value.
  int add(const std::string& entity_and_args) {
    int id = next_id_++;
    data_ += "#" + std::to_string(id) + "=" + entity_and_args + ";\n";
    return id;
  }
  // Each call moves the generator on. Adding, dropping or reordering a call shifts the GlobalIds
  // of the objects written after it, even when those objects have not changed.
  std::string guid() { return guids_.next(); }
  // The header's file name written as given (quotes included) instead of from the name.
  void set_file_name_literal(std::string literal) { file_name_literal_ = std::move(literal); }
  static std::string ref(int id) { return "#" + std::to_string(id); }
  // Writes a STEP list of references, such as (#4,#7) for the numbers 4 and 7. An empty vector
  // gives an empty pair of parentheses.
  static std::string refs(const std::vector<int>& ids) {
    std::string s = "(";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? "," : "") + ref(ids[i]);
    return s + ")";
  }

  // The header carries a fixed time stamp instead of the current time, so that a model written
  // twice from the same data has the same bytes.
  std::string text() const {
    std::string out = "ISO-10303-21;\nHEADER;\n";
    out += "FILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n";
    out += "FILE_NAME(" + (file_name_literal_.empty() ? step_string(file_name_) : file_name_literal_) +
           ",'2025-04-15T10:00:00',('Velmora examples'),('Velmora'),'make_examples','make_examples','');\n";
    out += "FILE_SCHEMA(('" + schema_ + "'));\nENDSEC;\nDATA;\n" + data_ + "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
  }

 private:
  std::string schema_;
  std::string file_name_;
  std::string file_name_literal_;
  GuidMaker guids_;
  std::string data_;
  int next_id_ = 1;
};

// The common head of a model: owner history, units, context, project and site.
struct ModelBase {
  // The fields are instance numbers in the writer that filled them and mean nothing in another
  // one. Zero marks a record that has not been written.
  int owner = 0;
  int context = 0;
  int body_context = 0;
  int origin = 0;
  int site_placement = 0;
  int project = 0;
  int site = 0;
  int metre = 0, square_metre = 0, cubic_metre = 0, tonne = 0;
};

// The organisation's name is a STEP literal; by default Velmora サンプル in Unicode escapes.
ModelBase write_base(StepWriter& w, const std::string& project_name, const std::string& project_long_name,
                     const std::string& site_name, const std::string& organisation = "") {
  // The records are added from the bottom up, since each needs the numbers of those it refers to.
  // The calls to guid() follow in a fixed order too: project, site, then the relation that ties
  // the site to the project.
  ModelBase b;
  int person = w.add("IFCPERSON($,'Sample','Estimator',$,$,$,$,$)");
  int org = w.add("IFCORGANIZATION($," + (organisation.empty() ? step_string("Velmora サンプル") : organisation) +
                  ",$,$,$)");
  int po = w.add("IFCPERSONANDORGANIZATION(#" + std::to_string(person) + ",#" + std::to_string(org) + ",$)");
  int app = w.add("IFCAPPLICATION(#" + std::to_string(org) + ",'1.1','make_examples','make_examples')");
  b.owner = w.add("IFCOWNERHISTORY(#" + std::to_string(po) + ",#" + std::to_string(app) +
                  ",$,.ADDED.,1744675200,$,$,1744675200)");
  b.metre = w.add("IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.)");
  b.square_metre = w.add("IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.)");
  b.cubic_metre = w.add("IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.)");
  int kilogram = w.add("IFCSIUNIT(*,.MASSUNIT.,.KILO.,.GRAM.)");
  int dims = w.add("IFCDIMENSIONALEXPONENTS(0,1,0,0,0,0,0)");
  // One tonne is defined as 1000 of the kilogram unit added above. The kilogram must be in grams
  // with the KILO prefix, as IFC's SI mass unit is the gram.
  int factor = w.add("IFCMEASUREWITHUNIT(IFCMASSMEASURE(1000.),#" + std::to_string(kilogram) + ")");
  b.tonne = w.add("IFCCONVERSIONBASEDUNIT(#" + std::to_string(dims) + ",.MASSUNIT.,'t',#" +
                  std::to_string(factor) + ")");
  // The project-wide mass unit is the kilogram. The tonne is left out of this list because an
  // assignment holds one unit per kind; quantities in t name the tonne on the property itself,
  // through quantity_unit.
  int units = w.add("IFCUNITASSIGNMENT(" +
                    StepWriter::refs({b.metre, b.square_metre, b.cubic_metre, kilogram}) + ")");
  int point = w.add("IFCCARTESIANPOINT((0.,0.,0.))");
  int z = w.add("IFCDIRECTION((0.,0.,1.))");
  int x = w.add("IFCDIRECTION((1.,0.,0.))");
  b.origin = w.add("IFCAXIS2PLACEMENT3D(#" + std::to_string(point) + ",#" + std::to_string(z) + ",#" +
                   std::to_string(x) + ")");
  b.context = w.add("IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#" + std::to_string(b.origin) + ",$)");
  b.body_context = w.add("IFCGEOMETRICREPRESENTATIONSUBCONTEXT('Body','Model',*,*,*,*,#" +
                         std::to_string(b.context) + ",$,.MODEL_VIEW.,$)");
  b.project = w.add("IFCPROJECT(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string(project_name) +
                    ",$,$," + step_string(project_long_name) + ",$,(#" + std::to_string(b.context) + "),#" +
                    std::to_string(units) + ")");
  b.site_placement = w.add("IFCLOCALPLACEMENT($,#" + std::to_string(b.origin) + ")");
  b.site = w.add("IFCSITE(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string(site_name) +
                 ",$,$,#" + std::to_string(b.site_placement) + ",$,$,.ELEMENT.,$,$,$,$,$)");
  w.add("IFCRELAGGREGATES(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,#" + std::to_string(b.project) +
        ",(#" + std::to_string(b.site) + "))");
  return b;
}

// A box body at (x, y, z) of the given size: placement and product shape.
std::pair<int, int> write_box(StepWriter& w, const ModelBase& b, int parent_placement, double x, double y, double z,
                              double dx, double dy, double dz) {
  int p = w.add("IFCCARTESIANPOINT((" + step_real(x) + "," + step_real(y) + "," + step_real(z) + "))");
  int axis = w.add("IFCAXIS2PLACEMENT3D(#" + std::to_string(p) + ",$,$)");
  int placement = w.add("IFCLOCALPLACEMENT(#" + std::to_string(parent_placement) + ",#" + std::to_string(axis) + ")");
  // A rectangle profile is centred on its own position, so that position is moved by half the size
  // to put the box's corner at (x, y, z). A box of 6 by 2 has its profile centre at (3, 1).
  int p2 = w.add("IFCCARTESIANPOINT((" + step_real(dx / 2) + "," + step_real(dy / 2) + "))");
  int axis2 = w.add("IFCAXIS2PLACEMENT2D(#" + std::to_string(p2) + ",$)");
  int profile = w.add("IFCRECTANGLEPROFILEDEF(.AREA.,$,#" + std::to_string(axis2) + "," + step_real(dx) + "," +
                      step_real(dy) + ")");
  int up = w.add("IFCDIRECTION((0.,0.,1.))");
  // The profile is placed at the shared origin record and pushed upwards by dz. The offset of the
  // box lies in its placement, which is relative to the parent's, so moving a building moves the
  // boxes in it.
  int solid = w.add("IFCEXTRUDEDAREASOLID(#" + std::to_string(profile) + ",#" + std::to_string(b.origin) + ",#" +
                    std::to_string(up) + "," + step_real(dz) + ")");
  int rep = w.add("IFCSHAPEREPRESENTATION(#" + std::to_string(b.body_context) + ",'Body','SweptSolid',(#" +
                  std::to_string(solid) + "))");
  int shape = w.add("IFCPRODUCTDEFINITIONSHAPE($,$,(#" + std::to_string(rep) + "))");
  return {placement, shape};
}

// nominal must already be a typed STEP value such as label() or an IFCREAL gives, and is inserted
// unchanged. Name and description are plain text and are escaped here. An empty description and a
// unit of 0 both turn into $, STEP's mark for an unset attribute.
std::string single_value(const std::string& name, const std::string& description, const std::string& nominal,
                         int unit = 0) {
  return "IFCPROPERTYSINGLEVALUE(" + step_string(name) + "," +
         (description.empty() ? std::string("$") : step_string(description)) + "," + nominal + "," +
         (unit ? "#" + std::to_string(unit) : std::string("$")) + ")";
}
std::string label(const std::string& text) { return "IFCLABEL(" + step_string(text) + ")"; }

// One element with its v1.3 (工事工種体系) or v0.2 (数量情報) quantity set.
struct Item {
  // The part before the bar is the entity name; the part after it completes the attribute list and
  // has to match the schema in use. The same proxy therefore ends in .USERDEFINED. in the IFC4
  // model and in .ELEMENT. in the IFC2X3 ones.
  std::string entity;  // IFC entity with its attributes after Representation, e.g. "IFCWALL|$,.SOLIDWALL."
  std::string name;
  std::string object_type;
  std::string code;     // joined code
  // Expressed in the unit of the work type that the code points to; quantity_unit picks the unit
  // record from the type, so the figure here must suit it.
  double quantity;
  std::string quantity_text;  // overrides the number when set (a faulty value)
  std::vector<std::pair<int, int>> answers;  // (question number, answer number)
  std::string pset_name;       // default: layout prefix + "_" + code version
  std::string name_override;   // a deliberately wrong joined name (v1.3)
  std::string answer_name_override;  // a deliberately wrong answer name for the first answer
  // Left out of a revised model; its GlobalIds are still drawn, so that the objects after it
  // keep theirs, as an authoring tool keeps them.
  bool omitted = false;
};

// Maps the unit text of the table to the record written by write_base. A unit not listed here
// gives 0 and the quantity is then written without a unit, so a new unit in work_types needs a
// line here and a record in write_base.
int quantity_unit(const ModelBase& b, const WorkType& type) {
  if (type.unit == "m3") return b.cubic_metre;
  if (type.unit == "m2") return b.square_metre;
  if (type.unit == "m") return b.metre;
  if (type.unit == "t") return b.tonne;
  return 0;
}

// Returns a reference into the given type, which must stay alive while it is used. A missing
// number throws, so an item answering a question its work type does not ask stops the run.
const Question& question_of(const WorkType& type, int number) {
  for (const auto& q : type.questions)
    if (q.number == number) return q;
  throw std::runtime_error("no question");
}
const Answer& answer_of(const Question& q, int number) {
  for (const auto& a : q.answers)
    if (a.number == number) return a;
  throw std::runtime_error("no answer");
}

// In this layout the code sits in the description of a property and the readable text in its
// value. For 1_2_1_1_2 the first property has that code as its description and the five joined
// level names as its value. write_pset_v02 does it the other way round and puts the code in the
// value.
int write_pset_v13(StepWriter& w, const ModelBase& b, const Item& item, const WorkType& type) {
  std::vector<int> props;
  const std::string name = item.name_override.empty() ? joined_name(type) : item.name_override;
  props.push_back(w.add(single_value("体系コード", item.code, label(name))));
  // A quantity is normally a number, but a non-empty quantity_text replaces it with a label, so a
  // reader meets text where it expects a real. The unit stays attached in both cases.
  std::string quantity = item.quantity_text.empty() ? "IFCREAL(" + step_real(item.quantity) + ")"
                                                     : label(item.quantity_text);
  props.push_back(w.add(single_value("数量", item.code, quantity, quantity_unit(b, type))));
  // The name override applies to the first answer alone, and to the name alone. In the faulty
  // bridge the formwork gives 2_鋼製型枠 with the description Q1_1_2, so code and number still point
  // to the table's answer 2 while the name disagrees.
  bool first = true;
  for (auto [qn, an] : item.answers) {
    const Question& q = question_of(type, qn);
    const Answer& a = answer_of(q, an);
    std::string answer_name = first && !item.answer_name_override.empty() ? item.answer_name_override : a.name;
    first = false;
    props.push_back(w.add(single_value("規格_" + std::to_string(q.number) + "_" + q.name, answer_code(q, a),
                                       label(std::to_string(a.number) + "_" + answer_name))));
  }
  std::string pset_name = item.pset_name.empty() ? std::string("工事工種体系_") + CODE_VERSION : item.pset_name;
  return w.add("IFCPROPERTYSET(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string(pset_name) +
               ",$," + StepWriter::refs(props) + ")");
}

// Here the description is left unset throughout, the code is the value of the first property and
// the answer properties carry the bare question name without the 規格 prefix. The overrides for
// joined name, answer name and quantity text are not read in this layout; the set name override
// is.
int write_pset_v02(StepWriter& w, const ModelBase& b, const Item& item, const WorkType& type) {
  std::vector<int> props;
  props.push_back(w.add(single_value("体系コード", "", label(item.code))));
  props.push_back(w.add(single_value("数量", "", "IFCVOLUMEMEASURE(" + step_real(item.quantity) + ")",
                                     quantity_unit(b, type))));
  for (auto [qn, an] : item.answers) {
    const Question& q = question_of(type, qn);
    const Answer& a = answer_of(q, an);
    props.push_back(w.add(single_value(q.name, "", label(std::to_string(a.number) + "_" + a.name))));
  }
  std::string pset_name = item.pset_name.empty() ? std::string("数量情報_") + CODE_VERSION : item.pset_name;
  return w.add("IFCPROPERTYSET(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string(pset_name) +
               ",$," + StepWriter::refs(props) + ")");
}

// x shifts the whole building along the site's x axis. The elements inherit it through their
// placement and do not add it themselves.
struct Structure {
  std::string name;
  double x;
  std::vector<Item> items;
};

// Writes the structures (as buildings under the site) with their elements and sets.
void write_structures(StepWriter& w, const ModelBase& b, const std::vector<Structure>& structures, bool v13,
                      const std::string& building_tail) {
  // Kept for the whole call, because the type pointers taken below point into this vector.
  const auto types = work_types();
  std::vector<int> buildings;
  for (const Structure& s : structures) {
    int p = w.add("IFCCARTESIANPOINT((" + step_real(s.x) + ",0.,0.))");
    int axis = w.add("IFCAXIS2PLACEMENT3D(#" + std::to_string(p) + ",$,$)");
    int placement = w.add("IFCLOCALPLACEMENT(#" + std::to_string(b.site_placement) + ",#" + std::to_string(axis) + ")");
    int building = w.add("IFCBUILDING(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string(s.name) +
                         ",$,$,#" + std::to_string(placement) + ",$,$,.ELEMENT.," + building_tail + ")");
    buildings.push_back(building);
    std::vector<int> elements;
    // Elements are stacked without gaps: each box is 1.5 high and z grows by 1.5, so the third
    // element of a building starts at 3.0.
    double z = 0;
    for (const Item& item : s.items) {
      if (item.omitted) {
        // The count has to equal the number of guid() calls made for a written item: one in the
        // element record, one inside the set writer and one in the relation joining them. If an
        // item ever gets another record with a GlobalId, raise it as well, or the objects after an
        // omitted one lose their identity.
        for (int drawn = 0; drawn < 3; ++drawn) w.guid();  // element, set, relation
        // The gap in the stack is kept, so objects above an omitted one stay at the height they
        // had.
        z += 1.5;
        continue;
      }
      auto [element_placement, shape] = write_box(w, b, placement, 0, 0, z, 6.0, 2.0, 1.5);
      z += 1.5;
      // The entity text must contain the bar. Without one, find returns npos and npos + 1 wraps to
      // 0, so the whole text would serve as both the entity name and the tail.
      auto bar = item.entity.find('|');
      std::string entity = item.entity.substr(0, bar);
      std::string tail = item.entity.substr(bar + 1);
      int element = w.add(entity + "(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string(item.name) +
                          ",$," + (item.object_type.empty() ? std::string("$") : step_string(item.object_type)) +
                          ",#" + std::to_string(element_placement) + ",#" + std::to_string(shape) + "," + tail + ")");
      elements.push_back(element);
      const WorkType* type = nullptr;
      for (const auto& t : types)
        if (joined_code(t) == item.code) type = &t;
      // Declared outside the if, as type keeps pointing at it until the set has been written.
      WorkType unknown{};
      if (!type) {
        // A code outside the table still needs a unit and a name for its set.
        unknown = find_type(types, item.code.substr(0, item.code.rfind('_')) + "_1");
        type = &unknown;
      }
      int pset = v13 ? write_pset_v13(w, b, item, *type) : write_pset_v02(w, b, item, *type);
      w.add("IFCRELDEFINESBYPROPERTIES(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,(#" +
            std::to_string(element) + "),#" + std::to_string(pset) + ")");
    }
    w.add("IFCRELCONTAINEDINSPATIALSTRUCTURE(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$," +
          StepWriter::refs(elements) + ",#" + std::to_string(building) + ")");
  }
  // Written last, when the numbers of the buildings are known. Its GlobalId comes after those of
  // the structures, so adding a structure changes it.
  w.add("IFCRELAGGREGATES(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,#" + std::to_string(b.site) + "," +
        StepWriter::refs(buildings) + ")");
}

// The clean bridge, the same with typical mistakes, or its revision (設計変更): a quantity
// changed, another answer, an object moved to another work item, one removed and a structure
// added, every other object keeping its GlobalId.
std::string bridge_ifc4(const std::string& file_name, bool faulty, bool revised = false) {
  // The clean bridge and its revision share seed 3 and draw in the same order, which is what gives
  // an unchanged object the same GlobalId in both files. The faulty bridge uses another seed and
  // so has GlobalIds of its own.
  StepWriter w("IFC4", file_name, faulty ? 7 : 3);
  ModelBase b = write_base(w, "R7-市道1号線", "市道1号線道路改良工事（〇〇橋下部工）", "〇〇橋");
  const std::string wall = "IFCWALL|$,.SOLIDWALL.";
  const std::string column = "IFCCOLUMN|$,.COLUMN.";
  const std::string rebar = "IFCREINFORCINGBAR|$,'SD345',0.025,0.0004909,$,.MAIN.,.TEXTURED.";
  const std::string proxy = "IFCBUILDINGELEMENTPROXY|$,.USERDEFINED.";
  const std::string footing = "IFCFOOTING|$,.PAD_FOOTING.";
  std::vector<Structure> s;
  if (!faulty) {
    s.push_back({"A1橋台", 0.0,
                 {{wall, "A1橋台 躯体", "躯体コンクリート", "1_2_1_1_1", 186.4, "", {{1, 2}, {2, 1}}, "", "", ""},
                  {rebar, "A1橋台 鉄筋", "鉄筋", "1_2_1_1_2", 14.25, "", {{1, 2}}, "", "", ""},
                  {proxy, "A1橋台 型枠", "型枠", "1_2_1_1_3", 212.0, "", {{1, 1}}, "", "", ""},
                  {proxy, "A1橋台 足場", "足場", "1_2_1_1_4", 168.5, "", {}, "", "", ""},
                  {footing, "A1橋台 基礎材", "基礎材", "1_2_1_2_1", 54.0, "", {}, "", "", ""}}});
    s.push_back({"P1橋脚", 30.0,
                 {{column, "P1橋脚 柱", "躯体コンクリート", "1_2_2_1_1", 142.8, "", {{1, 3}, {2, 1}}, "", "", ""},
                  {rebar, "P1橋脚 鉄筋", "鉄筋", "1_2_2_1_2", 18.6, "", {{1, 2}}, "", "", ""},
                  {proxy, "P1橋脚 型枠", "型枠", "1_2_2_1_3", 196.3, "", {{1, 2}}, "", "", ""},
                  {proxy, "P1橋脚 足場", "足場", "1_2_2_1_4", 240.0, "", {}, "", "", ""}}});
    s.push_back({"A2橋台", 60.0,
                 {{wall, "A2橋台 躯体", "躯体コンクリート", "1_2_1_1_1", 179.6, "", {{1, 2}, {2, 1}}, "", "", ""},
                  {rebar, "A2橋台 鉄筋", "鉄筋", "1_2_1_1_2", 13.8, "", {{1, 2}}, "", "", ""},
                  {proxy, "A2橋台 型枠", "型枠", "1_2_1_1_3", 205.4, "", {{1, 1}}, "", "", ""}}});
  } else {
    s.push_back({"A1橋台", 0.0,
                 // A joined code that the table does not know.
                 {{wall, "A1橋台 躯体", "躯体コンクリート", "1_2_1_1_9", 186.4, "", {{1, 2}, {2, 1}}, "", "", ""},
                  // A quantity of zero.
                  {rebar, "A1橋台 鉄筋", "鉄筋", "1_2_1_1_2", 0.0, "", {{1, 2}}, "", "", ""},
                  // An answer name that differs from the table.
                  {proxy, "A1橋台 型枠", "型枠", "1_2_1_1_3", 212.0, "", {{1, 2}}, "", "", "鋼製型枠"},
                  // A quantity written as words.
                  {proxy, "A1橋台 足場", "足場", "1_2_1_1_4", 0.0, "約170", {}, "", "", ""}}});
    s.push_back({"P1橋脚", 30.0,
                 // A joined name that does not match the code.
                 {{column, "P1橋脚 柱", "躯体コンクリート", "1_2_2_1_1", 142.8, "", {{1, 3}, {2, 1}}, "",
                   "道路改良_橋梁下部_RC橋脚工_橋脚躯体工_生コン", ""},
                  // A set of an older code data version.
                  {rebar, "P1橋脚 鉄筋", "鉄筋", "1_2_2_1_2", 18.6, "", {{1, 2}}, "工事工種体系_202404_01", "", ""}}});
  }
  // The edits address structures and items by position in the lists of the clean branch: s[2] does
  // not exist in the faulty one, so revised must not be combined with faulty. Reordering the lists
  // above means adjusting these indexes.
  if (revised) {
    s[0].items[0].quantity = 192.0;               // A1橋台 躯体
    s[1].items[2].answers = {{1, 1}};             // P1橋脚 型枠: 一般型枠
    // Only the code moves, from the pier's scaffolding to the abutment's. Name, quantity and
    // GlobalId stay, so a comparison sees the same object under a different work item.
    s[1].items[3].code = "1_2_1_1_4";             // P1橋脚 足場
    s[2].items[2].omitted = true;                 // A2橋台 型枠
    // Appended after the existing structures so that its GlobalIds are drawn after theirs. Placed
    // earlier in the list, it would shift the GlobalIds of each object following it.
    s.push_back({"A2橋台 作業土工", 75.0,
                 {{proxy, "A2橋台 床掘り", "床掘り", "1_2_3_1_1", 85.0, "", {{1, 1}}, "", "", ""}}});
  }
  write_structures(w, b, s, true, "$,$,$");
  return w.text();
}

// The one model written with the v0.2 sets, which is what the false passed to write_structures
// selects. Its codes and answers come from the earthworks branch of the table, those starting with
// 1_1.
std::string earthworks_ifc2x3(const std::string& file_name) {
  StepWriter w("IFC2X3", file_name, 5);
  ModelBase b = write_base(w, "R7-市道1号線", "市道1号線道路改良工事（土工）", "市道1号線");
  const std::string proxy = "IFCBUILDINGELEMENTPROXY|$,.ELEMENT.";
  std::vector<Structure> s;
  s.push_back({"No.0〜No.3 切土区間", 0.0,
               {{proxy, "掘削 No.0-No.3", "土砂掘削", "1_1_1_1_1", 1250.6, "", {{1, 1}, {2, 1}}, "", "", ""},
                {proxy, "軟岩掘削 No.2-No.3", "軟岩掘削", "1_1_1_1_2", 84.2, "", {}, "", "", ""},
                {proxy, "法面整形 切土部", "法面整形", "1_1_3_1_1", 310.5, "", {{1, 1}}, "", "", ""}}});
  s.push_back({"No.3〜No.6 盛土区間", 60.0,
               {{proxy, "路体盛土 No.3-No.6", "路体盛土", "1_1_2_1_1", 980.0, "", {{1, 3}}, "", "", ""},
                {proxy, "路床盛土 No.3-No.6", "路床盛土", "1_1_2_2_1", 215.3, "", {{1, 3}}, "", "", ""},
                {proxy, "法面整形 盛土部", "法面整形", "1_1_3_1_2", 288.0, "", {{1, 1}}, "", "", ""}}});
  // IFC2X3 buildings carry ElevationOfRefHeight, ElevationOfTerrain and BuildingAddress.
  write_structures(w, b, s, false, "$,$,$");
  return w.text();
}

// ---------------------------------------------------------------- civil samples

struct Surface {
  std::string kind;  // areaCut, areaFill, SlopeCut, SlopeFill
  std::string side;
  std::string code;
  // Which of the two it is follows from kind: landxml_utf8 treats names starting with "area" as
  // areas and the rest as lengths.
  double value;  // area or slope length
  std::vector<std::pair<int, int>> answers;
};
struct Section {
  std::string name;
  double sta;
  double accounting_length;
  std::vector<Surface> surfaces;
};

// The accounting length of a section is half the distance to each neighbour. With sections 20 m
// apart the inner ones count 20 and the two ends 10, which adds up to the 80 m of the alignment.
// Keep that sum when changing stations. Both civil samples are built from this list, so they
// describe the same quantities.
std::vector<Section> sections() {
  const std::vector<std::pair<int, int>> cut_answers = {{1, 1}, {2, 1}};
  return {
      {"No.0", 0.0, 10.0,
       {{"areaCut", "left", "1_1_1_1_1", 18.4, cut_answers}, {"areaCut", "right", "1_1_1_1_1", 16.2, cut_answers},
        {"SlopeCut", "left", "1_1_3_1_1", 6.8, {{1, 1}}}, {"SlopeCut", "right", "1_1_3_1_1", 5.9, {{1, 1}}}}},
      {"No.1", 20.0, 20.0,
       {{"areaCut", "left", "1_1_1_1_1", 22.35, cut_answers}, {"areaCut", "right", "1_1_1_1_1", 19.8, cut_answers},
        {"SlopeCut", "left", "1_1_3_1_1", 7.4, {{1, 1}}}, {"SlopeCut", "right", "1_1_3_1_1", 6.25, {{1, 1}}}}},
      {"No.2", 40.0, 20.0,
       {{"areaCut", "left", "1_1_1_1_1", 8.6, cut_answers}, {"areaFill", "right", "1_1_2_1_1", 6.45, {{1, 3}}},
        {"SlopeCut", "left", "1_1_3_1_1", 4.1, {{1, 1}}}, {"SlopeFill", "right", "1_1_3_1_2", 3.8, {{1, 1}}}}},
      {"No.3", 60.0, 20.0,
       {{"areaFill", "left", "1_1_2_1_1", 14.7, {{1, 3}}}, {"areaFill", "right", "1_1_2_1_1", 17.05, {{1, 3}}},
        {"SlopeFill", "left", "1_1_3_1_2", 5.6, {{1, 1}}}, {"SlopeFill", "right", "1_1_3_1_2", 6.15, {{1, 1}}}}},
      {"No.4", 80.0, 10.0,
       {{"areaFill", "left", "1_1_2_1_1", 20.2, {{1, 3}}}, {"areaFill", "right", "1_1_2_1_1", 21.4, {{1, 3}}},
        {"SlopeFill", "left", "1_1_3_1_2", 6.9, {{1, 1}}}, {"SlopeFill", "right", "1_1_3_1_2", 7.2, {{1, 1}}}}},
  };
}

// Like step_real but without the trailing point, since the XML attributes and properties take a
// plain 20 where STEP needs "20.".
std::string fmt(double v) {
  std::ostringstream s;
  s.precision(15);
  s << v;
  return s.str();
}

// Cuts at each underscore, so 1_1_3_1_2 gives five parts. Text without an underscore comes back as
// a single part; callers that expect five levels must pass a full code.
std::vector<std::string> split_code(const std::string& code) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto p = code.find('_', start);
    // On the last part p is npos, and the difference is then a very large count that substr cuts
    // down to the rest of the text.
    parts.push_back(code.substr(start, p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return parts;
}

// Joins the codes with commas, so {{1, 1}, {2, 1}} gives Q1_1_1,Q2_2_1. An empty list gives an
// empty string. The numbers are not checked against the work type here, unlike in the IFC set
// writers.
std::string answer_codes_of(const std::vector<std::pair<int, int>>& answers) {
  std::string s;
  for (auto [q, a] : answers)
    s += (s.empty() ? "" : ",") + std::string("Q") + std::to_string(q) + "_" + std::to_string(q) + "_" +
         std::to_string(a);
  return s;
}

const std::string CIVIL_PROJECT = "市道1号線道路改良工事（土工）";

// The text is built in UTF-8 although its declaration names Shift_JIS. It has to go through
// to_shift_jis before it is written, as main does, or the declared and the actual encoding
// disagree. Names and values are inserted without XML escaping, so the sample data must stay free
// of &, < and double quotes.
std::string landxml_utf8() {
  std::string x = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n";
  x += "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
       "xsi:schemaLocation=\"http://www.landxml.org/schema/LandXML-1.2 "
       "http://www.landxml.org/schema/LandXML-1.2/LandXML-1.2.xsd\" "
       "date=\"2025-04-15\" time=\"10:00:00\" version=\"1.2\" language=\"japanese\" readOnly=\"false\">\n";
  x += "  <Units>\n    <Metric areaUnit=\"squareMeter\" linearUnit=\"meter\" volumeUnit=\"cubicMeter\" "
       "temperatureUnit=\"celsius\" pressureUnit=\"HPA\" angularUnit=\"decimal degrees\" "
       "directionUnit=\"decimal degrees\"/>\n  </Units>\n";
  x += "  <Project name=\"" + CIVIL_PROJECT + "\">\n";
  x += "    <Feature name=\"J-LandXML\">\n";
  x += "      <Property label=\"applicationCriterion\" value=\"MlitLandXmlVer.1.8\"/>\n";
  x += "    </Feature>\n  </Project>\n";
  x += "  <Application name=\"make_examples\" manufacturer=\"Velmora\" version=\"1.1\"/>\n";
  x += "  <Alignments name=\"市道1号線\">\n";
  x += "    <Alignment name=\"本線\" length=\"80.\" staStart=\"0.\">\n";
  x += "      <CrossSects>\n";
  for (const Section& s : sections()) {
    x += "        <CrossSect name=\"" + s.name + "\" sta=\"" + fmt(s.sta) + "\">\n";
    for (const Surface& f : s.surfaces) {
      // A cross-section area is an attribute of the surface element, while a slope length has no
      // such attribute and goes into the feature as a property. The test matches the prefix only,
      // so it covers areaCut and areaFill alike.
      bool area = f.kind.rfind("area", 0) == 0;
      x += "          <DesignCrossSectSurf name=\"" + f.kind + "\" desc=\"数量\" side=\"" + f.side + "\"";
      if (area) x += " area=\"" + fmt(f.value) + "\"";
      x += ">\n            <Feature>\n";
      if (!area) x += "              <Property label=\"length\" value=\"" + fmt(f.value) + "\"/>\n";
      x += "              <Property label=\"accountingLength\" value=\"" + fmt(s.accounting_length) + "\"/>\n";
      x += "              <Property label=\"codeCriterion\" value=\"" + std::string(CODE_VERSION) + "\"/>\n";
      auto parts = split_code(f.code);
      // Reads exactly five parts, so the codes in sections() must have five levels.
      for (int i = 0; i < 5; ++i)
        x += "              <Property label=\"codeL" + std::to_string(i) + "\" value=\"" + parts[i] + "\"/>\n";
      // Each answer becomes a property of its own, which is why a list of one pair is passed. The
      // workbook sample puts the same answers into one cell, separated by commas.
      for (auto [q, a] : f.answers)
        x += "              <Property label=\"itemAnswer\" value=\"" + answer_codes_of({{q, a}}) + "\"/>\n";
      x += "            </Feature>\n          </DesignCrossSectSurf>\n";
    }
    x += "        </CrossSect>\n";
  }
  x += "      </CrossSects>\n    </Alignment>\n  </Alignments>\n</LandXML>\n";
  return x;
}

std::string to_shift_jis(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // Shift_JIS needs at most two bytes for a character and UTF-8 at least one, so twice the input
  // is enough room. The extra 16 bytes leave space for empty and very short texts.
  std::string out(utf8.size() * 2 + 16, '\0');
  int32_t n = ucnv_convert("Shift_JIS", "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                           static_cast<int32_t>(utf8.size()), &status);
  // Covers errors that ICU reports through status, a buffer that is too small among them. A
  // character that Shift_JIS lacks is not one of these: ICU replaces it by default and the
  // conversion succeeds, so the sample texts have to stay within the character set.
  if (U_FAILURE(status)) throw std::runtime_error(std::string("Shift_JIS conversion failed: ") + u_errorName(status));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A STEP string literal as Japanese exporters write one: the text's Shift_JIS bytes, those
// from 0xA0 up as \S\ and the byte less 128, the others above ASCII as \X\ and two hex digits.
// A byte 0xA7 (the second byte of 透) gives \S\' with the quote left single, as those exporters
// leave it; the reader takes it as the escape wherever the string cannot end there.
std::string shift_jis_step_string(const std::string& text) {
  std::string out = "'";
  for (const char c : to_shift_jis(text)) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and fail the
    // comparisons below.
    const auto b = static_cast<unsigned char>(c);
    char buf[8];
    // Subtracting 128 maps 0xA0 to 0xFE onto the printable range from space to tilde. 0xFF would
    // become the DEL control character, so it is left to the hexadecimal form.
    if (b >= 0xA0 && b != 0xFF) {
      out += "\\S\\";
      out += static_cast<char>(b - 128);
    } else if (b >= 0x80 || b < 0x20) {
      std::snprintf(buf, sizeof buf, "\\X\\%02X", b);
      out += buf;
    } else if (b == '\'') {
      // Only a quote that is itself a byte of the text is doubled. The quote that results from
      // 0xA7 is written in the first branch and stays single.
      out += "''";
    } else if (b == '\\') {
      out += "\\\\";
    } else {
      out += static_cast<char>(b);
    }
  }
  return out + "'";
}

// An abutment modelled in a Japanese authoring tool and exported in IFC2X3 with the MVD v1.3
// sets: the header's file path, the organisation, descriptions, materials and a remark property
// are written in Shift_JIS escapes, several of them with 透 (\X\93\S\'): at a string's end,
// before a parenthesis and in the middle. The names the conversion shows and sums by (objects,
// structure, sets) are written in Unicode escapes.
std::string abutment_japanese_export(const std::string& file_name) {
  StepWriter w("IFC2X3", file_name, 11);
  // Handed over as a finished literal, because text() would otherwise write the name in Unicode
  // escapes. The backslashes of the path are doubled by the encoder.
  w.set_file_name_literal(shift_jis_step_string("C:\\Users\\設計\\透水対策\\" + file_name));
  ModelBase b = write_base(w, "R7-市道1号線", "市道1号線道路改良工事（A1橋台 透水対策）", "〇〇橋",
                           shift_jis_step_string("〇〇設計（透水）"));
  // find_type returns references into this vector, so it must live until the last set has been
  // written.
  const auto types = work_types();
  struct Part {
    std::string entity;  // with the attributes after Representation
    std::string name, description, material, remark;
    // Its first three fields stay empty: the element record takes entity, name and description
    // from the part, and write_pset_v13 reads just the code, quantity, answers and overrides.
    Item item;
  };
  const std::vector<Part> parts = {
      {"IFCWALLSTANDARDCASE|$", "A1橋台 躯体", "躯体 透水性コンクリート", "透水性コンクリート", "仕上げ(透)",
       {"", "", "", "1_2_1_1_1", 186.4, "", {{1, 2}, {2, 1}}, "", "", ""}},
      {"IFCREINFORCINGBAR|$,'SD345',0.025,0.0004909,$,.MAIN.,.TEXTURED.", "A1橋台 鉄筋", "主鉄筋", "鉄筋 SD345",
       "浸透", {"", "", "", "1_2_1_1_2", 14.25, "", {{1, 2}}, "", "", ""}},
      {"IFCBUILDINGELEMENTPROXY|$,.ELEMENT.", "A1橋台 型枠", "型枠（透水シート付）", "合板型枠", "透水シート",
       {"", "", "", "1_2_1_1_3", 212.0, "", {{1, 1}}, "", "", ""}},
      {"IFCFOOTING|$,.PAD_FOOTING.", "A1橋台 基礎材", "基礎材 透水層", "再生砕石", "透水層 t=200",
       {"", "", "", "1_2_1_2_1", 54.0, "", {}, "", "", ""}},
  };
  int p = w.add("IFCCARTESIANPOINT((0.,0.,0.))");
  int axis = w.add("IFCAXIS2PLACEMENT3D(#" + std::to_string(p) + ",$,$)");
  int placement = w.add("IFCLOCALPLACEMENT(#" + std::to_string(b.site_placement) + ",#" + std::to_string(axis) + ")");
  int building = w.add("IFCBUILDING(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string("A1橋台") + "," +
                       shift_jis_step_string("橋台 透水対策") + ",$,#" + std::to_string(placement) +
                       ",$,$,.ELEMENT.,$,$,$)");
  std::vector<int> elements;
  double z = 0;
  // Does the work of write_structures for a single building, with more records per element: a
  // description, a material with its relation and a second set holding the remark. An element
  // draws six GlobalIds here instead of three.
  for (const Part& part : parts) {
    auto [element_placement, shape] = write_box(w, b, placement, 0, 0, z, 6.0, 2.0, 1.5);
    z += 1.5;
    const auto bar = part.entity.find('|');
    int element = w.add(part.entity.substr(0, bar) + "(" + w.guid() + ",#" + std::to_string(b.owner) + "," +
                        step_string(part.name) + "," + shift_jis_step_string(part.description) + ",$,#" +
                        std::to_string(element_placement) + ",#" + std::to_string(shape) + "," +
                        part.entity.substr(bar + 1) + ")");
    elements.push_back(element);
    int material = w.add("IFCMATERIAL(" + shift_jis_step_string(part.material) + ")");
    w.add("IFCRELASSOCIATESMATERIAL(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,(#" +
          std::to_string(element) + "),#" + std::to_string(material) + ")");
    int remark = w.add("IFCPROPERTYSINGLEVALUE(" + step_string("備考") + ",$,IFCLABEL(" +
                       shift_jis_step_string(part.remark) + "),$)");
    int common = w.add("IFCPROPERTYSET(" + w.guid() + ",#" + std::to_string(b.owner) + "," + step_string("共通情報") +
                       ",$,(#" + std::to_string(remark) + "))");
    w.add("IFCRELDEFINESBYPROPERTIES(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,(#" +
          std::to_string(element) + "),#" + std::to_string(common) + ")");
    Item item = part.item;
    int pset = write_pset_v13(w, b, item, find_type(types, item.code));
    w.add("IFCRELDEFINESBYPROPERTIES(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,(#" +
          std::to_string(element) + "),#" + std::to_string(pset) + ")");
  }
  w.add("IFCRELCONTAINEDINSPATIALSTRUCTURE(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$," +
        StepWriter::refs(elements) + ",#" + std::to_string(building) + ")");
  w.add("IFCRELAGGREGATES(" + w.guid() + ",#" + std::to_string(b.owner) + ",$,$,#" + std::to_string(b.site) + ",(#" +
        std::to_string(building) + "))");
  return w.text();
}

// One row per surface of a section, 13 cells each: seven leading values, five code levels and the
// joined answers. The levels are stored as text, whereas the code data workbook stores them as
// numbers.
Table civil_workbook_table() {
  Table t;
  for (const char* h : {"ProjectName", "CrossSectName", "CrossSectSta", "Side", "LengthArea", "AccountingLength",
                        "CodeCriterion", "CodeL0", "CodeL1", "CodeL2", "CodeL3", "CodeL4", "CodeAnswer"})
    t.add_column(Value(h), {});
  for (const Section& s : sections()) {
    for (const Surface& f : s.surfaces) {
      std::vector<Value> row{Value(CIVIL_PROJECT), Value(s.name), Value(s.sta), Value(f.side), Value(f.value),
                             Value(s.accounting_length), Value(CODE_VERSION)};
      for (const auto& part : split_code(f.code)) row.emplace_back(part);
      row.emplace_back(answer_codes_of(f.answers));
      t.append_row(row);
    }
  }
  return t;
}

// For content held in memory as bytes, whatever its encoding. The message is printed after the
// write has returned, so a failed write throws without being announced. The workbooks go through
// write_xlsx instead and main prints their lines itself.
void write_text(const fs::path& path, const std::string& bytes) {
  write_file_atomically(path, bytes);
  std::cout << "wrote " << path_to_utf8(path) << "\n";
}

}  // namespace

// Exit codes: 2 for a wrong number of arguments, 1 when a step throws, 0 on success. The files are
// written one after another, so after a failure those already announced remain in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_examples EXAMPLES_DIR\n";
    return 2;
  }
  try {
    const fs::path root = path_from_utf8(argv[1]);
    fs::create_directories(root / "data");
    fs::create_directories(root / "models");
    const fs::path workbook = root / "data" / (std::string("codedata_") + CODE_VERSION + ".xlsx");
    // Must come before the load below, which reads this file back from disk. The IDS file is thus
    // derived from what the loader makes of the workbook and not from the table in memory.
    write_xlsx({codedata_table()}, workbook);
    std::cout << "wrote " << path_to_utf8(workbook) << "\n";
    // Loaded without a cache, so that none is left in the workspace.
    auto [table, code] = _load_excel_file(path_to_utf8(workbook));
    // Stops before the IDS file and the models are written, so a workbook that the loader rejects
    // does not end up next to samples that refer to it.
    if (!table) throw std::runtime_error("the example workbook does not load: " + code.value_or(""));
    write_text(root / ids::ids_file_name(CODE_VERSION), ids::make_ids(*table, {CODE_VERSION, ids::today_text()}));
    write_text(root / "models" / "bridge_substructure_ifc4.ifc",
               bridge_ifc4("bridge_substructure_ifc4.ifc", false));
    // Has to be generated from the same structures and seed as the file before it; comparing the
    // two is meaningful only while their GlobalIds agree.
    write_text(root / "models" / "bridge_substructure_ifc4_rev1.ifc",
               bridge_ifc4("bridge_substructure_ifc4_rev1.ifc", false, true));
    write_text(root / "models" / "earthworks_ifc2x3.ifc", earthworks_ifc2x3("earthworks_ifc2x3.ifc"));
    write_text(root / "models" / "bridge_with_mistakes.ifc", bridge_ifc4("bridge_with_mistakes.ifc", true));
    write_text(root / "models" / "abutment_japanese_export_ifc2x3.ifc",
               abutment_japanese_export("abutment_japanese_export_ifc2x3.ifc"));
    // The one text that is converted before writing; the IFC files need no conversion, as their
    // non-ASCII text is already in STEP escapes.
    write_text(root / "models" / "earthworks_jlandxml.xml", to_shift_jis(landxml_utf8()));
    const fs::path civil = root / "models" / "earthworks_quantities.xlsx";
    write_xlsx({civil_workbook_table()}, civil);
    std::cout << "wrote " << path_to_utf8(civil) << "\n";
  } catch (const std::exception& e) {
    std::cerr << "make_examples: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
