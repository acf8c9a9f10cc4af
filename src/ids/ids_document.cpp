#include "ids/ids_document.h"

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "ids/ids_patterns.h"
#include "ifc/error_checker.h"
#include "shared/util.h"
#include "shared/xml_writer.h"
#include "shared/vocabulary.h"

namespace velmora::ids {

namespace {

namespace col = PreprocessedCodedataColumn;

constexpr std::string_view DESCRIPTION_ATTRIBUTE = "Description（IFC4X3_ADD2 では Specification）";
constexpr std::string_view NOT_CHECKED = "（IDS では確認できません）";
// The reader takes a text value of any type; the IDS names one, the type exporters write.
constexpr std::string_view TEXT_TYPE = "IFCLABEL";
constexpr std::string_view TEXT_TYPES =
    "値の型は IFCLABEL（Velmora は IFCTEXT・IFCIDENTIFIER など文字列を持つ他の型も受け付けますが、IDS では IFCLABEL "
    "だけが合格します）。";
// What a checker reads and the reader does not.
constexpr std::string_view SETS_NOT_READ =
    "型オブジェクトから継承したプロパティセットと IfcPropertySetDefinitionSet 内のプロパティセットは、IDS "
    "のチェッカーは確認しますが Velmora は読みません。プロパティセットはオブジェクトに直接関連付けてください。";

// ---- what the table allows, per code ----

struct Question {
  std::string number;  // 設問 as integer text
  std::string name;    // 設問名称 as the first row writes it
  bool free = false;   // a row without 回答 and 回答名称: any value passes
  std::vector<AnswerSpelling> answers;
  std::vector<std::string> answer_notes;  // "回答番号 = canonical answer", for the instructions
};

struct Code {
  std::string code;
  std::string name;  // 連続体系名称 of the code's first row, which the name check compares
  std::vector<std::string> question_keys;
  std::map<std::string, Question> questions;
};

std::string question_key(const std::string& number, const std::string& name) {
  // The property name is compared as number text and width-normalised question name.
  return number + "\x1f" + normalize_to_full(name);
}

std::vector<Code> read_codes(const Table& table) {
  const auto& codes = table.column(col::CONTINUOUS_CODE).cells;
  const auto& names = table.column(col::CONTINUOUS_NAME).cells;
  const auto& answer_codes = table.column(col::ANSWER_CODE).cells;
  const auto& questions = table.column(col::QUESTION).cells;
  const auto& question_names = table.column(col::QUESTION_NAME).cells;
  const auto& answers = table.column(col::ANSWER).cells;
  const auto& answer_names = table.column(col::ANSWER_NAME).cells;

  std::vector<Code> out;
  std::map<std::string, std::size_t> index;
  std::set<std::pair<std::string, std::string>> selectable;
  for (std::size_t r = 0; r < codes.size(); ++r) {
    if (!codes[r].is_text()) continue;  // never selected by a joined code text
    const std::string& code = codes[r].text();
    auto [it, fresh] = index.try_emplace(code, out.size());
    if (fresh) {
      out.push_back({code, names[r].is_text() ? names[r].text() : ifc::cell_text(names[r]), {}, {}});
    }
    Code& c = out[it->second];
    // A 規格 property reaches the first row of its code with its 回答番号 (a text), and
    // only that row; the others of the same number are never checked against.
    if (!answer_codes[r].is_text() || !selectable.insert({code, answer_codes[r].text()}).second) continue;
    std::optional<std::string> number = ifc::cell_integer_text(questions[r]);
    if (!number) continue;  // the name check fails whatever the property is called
    const std::string question_name = ifc::cell_text(question_names[r]);
    const std::string key = question_key(*number, question_name);
    auto [q, new_question] = c.questions.try_emplace(key);
    if (new_question) {
      c.question_keys.push_back(key);
      q->second.number = *number;
      q->second.name = question_name;
    }
    if (is_free_answer(answers[r], answer_names[r])) {
      q->second.free = true;
      q->second.answer_notes.push_back(answer_codes[r].text() + " = 自由回答");
    } else if (auto spelling = answer_spelling(answers[r], answer_names[r])) {
      q->second.answer_notes.push_back(answer_codes[r].text() + " = " + spelling->canonical);
      q->second.answers.push_back(std::move(*spelling));
    }
  }
  return out;
}

// The codes of one entry: those whose work-type names are the same once their ASCII spaces
// are removed, as the reader compares them, since such a name makes the entries of all those
// codes apply to an object of any one of them. Usually one code. In table order.
std::vector<std::vector<const Code*>> codes_by_name(const std::vector<Code>& codes) {
  std::vector<std::vector<const Code*>> out;
  std::map<std::string, std::size_t> index;
  for (const Code& c : codes) {
    auto [it, fresh] = index.try_emplace(remove_ascii_spaces(c.name), out.size());
    if (fresh) out.emplace_back();
    out[it->second].push_back(&c);
  }
  return out;
}

// The questions of the codes of one entry, each once, its answers those of every code.
std::vector<Question> merged_questions(const std::vector<const Code*>& codes) {
  std::vector<std::string> keys;
  std::map<std::string, Question> merged;
  for (const Code* c : codes) {
    for (const auto& key : c->question_keys) {
      const Question& q = c->questions.at(key);
      auto [it, fresh] = merged.try_emplace(key, q);
      if (fresh) {
        keys.push_back(key);
        continue;
      }
      it->second.free = it->second.free || q.free;
      it->second.answers.insert(it->second.answers.end(), q.answers.begin(), q.answers.end());
      it->second.answer_notes.insert(it->second.answer_notes.end(), q.answer_notes.begin(), q.answer_notes.end());
    }
  }
  std::vector<Question> out;
  for (const auto& key : keys) out.push_back(merged.at(key));
  return out;
}

// ---- XML ----

// The document through the one XML writer under the replacing policy: invalid UTF-8 and the
// characters XML 1.0 forbids become U+FFFD.
class Writer {
 public:
  using Attributes = std::vector<std::pair<std::string_view, std::string>>;
  void open(std::string_view tag, const Attributes& attributes = {}) {
    out_.start(tag);
    for (const auto& [name, value] : attributes) out_.attribute(name, value);
  }
  void close(std::string_view tag) { out_.end(tag); }
  void leaf(std::string_view tag, std::string_view text) { out_.element(tag, text); }
  void empty(std::string_view tag, const Attributes& attributes) {
    open(tag, attributes);
    close(tag);
  }
  std::string finish() { return out_.finish(); }

 private:
  XmlWriter out_{XmlPolicy::Replace, XmlWriter::Empty::SelfClosing, "UTF-8"};
};

// An idsValue: a simple value, or a restriction with one pattern.
struct IdsValue {
  std::optional<std::string> simple;
  std::optional<std::string> pattern;
};
IdsValue simple(std::string text) { return {std::move(text), std::nullopt}; }
IdsValue pattern(std::string text) { return {std::nullopt, std::move(text)}; }

void write_value(Writer& w, std::string_view tag, const IdsValue& value) {
  w.open(tag);
  if (value.simple) {
    w.leaf("simpleValue", *value.simple);
  } else {
    w.open("xs:restriction", {{"base", "xs:string"}});
    w.empty("xs:pattern", {{"value", *value.pattern}});
    w.close("xs:restriction");
  }
  w.close(tag);
}

struct PropertyFacet {
  IdsValue set;
  IdsValue name;
  std::optional<IdsValue> value;
  std::string cardinality;   // requirements only
  std::string instructions;  // requirements only
  std::string data_type;     // with a value or an optional cardinality, which need one
};

void write_property(Writer& w, const PropertyFacet& p) {
  std::vector<std::pair<std::string_view, std::string>> attributes;
  if (!p.data_type.empty()) attributes.push_back({"dataType", p.data_type});
  if (!p.cardinality.empty()) attributes.push_back({"cardinality", p.cardinality});
  if (!p.instructions.empty()) attributes.push_back({"instructions", p.instructions});
  w.open("property", attributes);
  write_value(w, "propertySet", p.set);
  write_value(w, "baseName", p.name);
  if (p.value) write_value(w, "value", *p.value);
  w.close("property");
}

void write_entry(Writer& w, const std::string& name, const std::string& identifier,
                         const std::string& description, const std::string& instructions,
                         const PropertyFacet& applicability, const std::vector<PropertyFacet>& requirements) {
  w.open("specification", {{"name", name},
                           {"ifcVersion", std::string(IFC_VERSIONS)},
                           {"identifier", identifier},
                           {"description", description},
                           {"instructions", instructions}});
  // A model need not use every code: each entry applies to none or many objects.
  w.open("applicability", {{"minOccurs", "0"}, {"maxOccurs", "unbounded"}});
  write_property(w, applicability);
  w.close("applicability");
  w.open("requirements");
  for (const auto& r : requirements) write_property(w, r);
  w.close("requirements");
  w.close("specification");
}

std::string join_notes(const std::vector<std::string>& notes) {
  std::string out;
  for (const auto& n : notes) out += (out.empty() ? "" : "、") + n;
  return out;
}

}  // namespace

std::string make_ids(const Table& table, const IdsInfo& info) {
  const std::vector<Code> codes = read_codes(table);
  const std::string version = info.code_version;
  const std::string set_name = std::string(ifc::MVD13_PREFIX) + "_" + version;
  // Sets read for this code version: the name may go on after the version.
  const IdsValue set = pattern(set_name_pattern(version));
  const IdsValue code_property = simple(std::string(ifc::CODE_PROPERTY));
  const std::string any = any_character() + "*";

  Writer w;
  w.open("ids", {{"xmlns", std::string(IDS_NAMESPACE)},
                 {"xmlns:xs", "http://www.w3.org/2001/XMLSchema"},
                 {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                 {"xsi:schemaLocation", std::string(IDS_NAMESPACE) + " " + std::string(IDS_NAMESPACE) + "/1.0/ids.xsd"}});
  w.open("info");
  w.leaf("title", "工事工種体系ツリーコード " + version + " の属性要件");
  // The requirements change with the code version only.
  w.leaf("version", version);
  w.leaf("description", "工事工種体系ツリーコードデータ codedata_" + version + ".xlsx から " + std::string(TOOL_NAME) +
                            " " + std::string(APPLICATION_VERSION) + " で作成。BIM/CIM積算MVD v1.3 の数量プロパティセット（" +
                            set_name + "）が対象です。" + std::string(TEXT_TYPES) + std::string(SETS_NOT_READ));
  w.leaf("date", info.date);
  w.leaf("purpose", "積算に使う IFC モデルを、書き出す前に工事工種体系ツリーコードと照合するため");
  w.close("info");
  w.open("specifications");

  // Every v1.3 set must be of the table's code version. A set of another version makes no
  // other entry apply, so this one looks at every set the reader takes as v1.3.
  {
    PropertyFacet applicability{pattern(literal_pattern(ifc::MVD13_PREFIX) + any), pattern(any), std::nullopt, "", "", ""};
    PropertyFacet versioned{set, pattern(any), std::nullopt, "required",
                            "プロパティセット名は " + set_name + "（" + std::string(ifc::MVD13_PREFIX) +
                                " と「_」の間に文字があっても可、版の後に続けても可）。",
                            ""};
    write_entry(w, "工事工種体系セットの版（" + version + "）", std::string(VERSION_ENTRY_ID),
                std::string(ifc::MVD13_PREFIX) + " で始まるプロパティセットはコード表の版 " + version + " のもの",
                "プロパティセット名の版をコード表の版 " + version + " にしてください。" + std::string(SETS_NOT_READ),
                applicability, {versioned});
  }

  // Every set's work-type name must be one of the table's. Its own entry, because
  // the code's entry applies only to objects that carry the code's name.
  {
    std::vector<std::string> canonical, spaced;
    for (const Code& c : codes) {
      canonical.push_back(literal_pattern(c.name));
      spaced.push_back(space_insensitive_pattern(remove_ascii_spaces(c.name)));
    }
    canonical.insert(canonical.end(), spaced.begin(), spaced.end());
    PropertyFacet applicability{set, code_property, std::nullopt, "", "", ""};
    PropertyFacet name{set, code_property, pattern(alternation(canonical)), "required",
                       "値は工事工種体系ツリーコードの連続体系名称（L0〜L4 の体系名称を「_」でつないだもの）。" +
                           std::string(TEXT_TYPES) + std::string(DESCRIPTION_ATTRIBUTE) +
                           " には連続体系管理番号を入れてください" + std::string(NOT_CHECKED) + "。",
                       std::string(TEXT_TYPE)};
    write_entry(w, "体系コード（連続体系名称）", std::string(NAME_ENTRY_ID),
                set_name + " の体系コードは工事工種体系ツリーコードの連続体系名称のいずれか",
                "体系コードの値はコード表の連続体系名称と同じにしてください。" + std::string(SETS_NOT_READ),
                applicability, {name});
  }

  for (const std::vector<const Code*>& group : codes_by_name(codes)) {
    const Code& first = *group.front();
    std::string identifier, numbers;
    for (const Code* c : group) {
      identifier += (identifier.empty() ? "" : " ") + c->code;
      numbers += (numbers.empty() ? "" : " または ") + c->code;
    }
    const IdsValue name = pattern(work_type_name_pattern(first.name));
    PropertyFacet applicability{set, code_property, name, "", "", std::string(TEXT_TYPE)};
    std::vector<PropertyFacet> requirements;
    requirements.push_back({set, code_property, name, "required",
                            std::string(TEXT_TYPES) + std::string(DESCRIPTION_ATTRIBUTE) + " には連続体系管理番号 " +
                                numbers + " を入れてください" + std::string(NOT_CHECKED) + "。",
                            std::string(TEXT_TYPE)});
    // Names beginning with 数量 are all read as 数量 (数量（m3） too). The value may be a
    // number or a text that reads as one, and negative values pass; IDS cannot say "not zero"
    // across both, so the value is only required to be present, of any type (no dataType).
    requirements.push_back({set, pattern(literal_pattern(ifc::QUANTITY_PROPERTY) + any), std::nullopt, "required",
                            "値は 0 以外の数値（負の値も可。数値の型でも数値を表す文字列でも可）。" +
                                std::string(DESCRIPTION_ATTRIBUTE) + " には連続体系管理番号 " + numbers +
                                " を入れてください" + std::string(NOT_CHECKED) + "。",
                            ""});
    std::vector<std::string> free_questions;
    for (const Question& q : merged_questions(group)) {
      const std::string shown = std::string(ifc::SPEC_PREFIX) + "_" + q.number + "_" + q.name;
      if (q.free) {
        // Any value passes, an empty one and one of any type too, which a facet cannot say
        // without a dataType (and an optional facet needs one).
        free_questions.push_back(shown + "（" + join_notes(q.answer_notes) + "）");
        continue;
      }
      // A question whose rows admit no value cannot be said at all.
      if (q.answers.empty()) continue;
      std::vector<std::string> alternatives;
      for (const auto& a : q.answers) alternatives.push_back(literal_pattern(a.canonical));
      for (const auto& a : q.answers) alternatives.push_back(a.pattern);
      requirements.push_back({set, pattern(spec_property_pattern(q.number, q.name)), pattern(alternation(alternatives)),
                              "optional",
                              "値は回答と回答名称を「_」でつないだもの（全角・半角は問いません）。" +
                                  std::string(TEXT_TYPES) + std::string(DESCRIPTION_ATTRIBUTE) +
                                  " には選んだ回答の回答番号を入れてください" + std::string(NOT_CHECKED) + ": " +
                                  join_notes(q.answer_notes) + "。",
                              std::string(TEXT_TYPE)});
    }
    std::string spec_instructions =
        "IDS で確認できない要件: 体系コードと数量の " + std::string(DESCRIPTION_ATTRIBUTE) + " に連続体系管理番号 " +
        numbers + " を、規格_ で始まる各プロパティの " + std::string(DESCRIPTION_ATTRIBUTE) +
        " に選んだ回答の回答番号を入れてください。体系コード・数量・規格_ 以外のプロパティはこのセットに入れないでください。";
    if (!free_questions.empty())
      spec_instructions += "自由回答の設問（値は問いません。空の値も可）: " + join_notes(free_questions) + "。";
    spec_instructions += std::string(SETS_NOT_READ);
    write_entry(w, first.name, identifier, set_name + " の体系コードが " + first.name + " のオブジェクト",
                spec_instructions, applicability, requirements);
  }

  w.close("specifications");
  w.close("ids");
  return w.finish();
}

std::string ids_file_name(std::string_view code_version) {
  return "requirements_" + std::string(code_version) + ".ids";
}

std::string ids_written_message(std::string_view native_path_text) {
  return "IDSファイルを出力しました。\n\n出力ファイル: " + std::string(native_path_text);
}

std::string ids_write_failed_message(std::string_view native_path_text) {
  return "IDSファイルを書き込めませんでした。保存先を確認してください。\n\n出力ファイル: " + std::string(native_path_text);
}

std::string today_text() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // One thread at a time asks for the date (the front end's own thread).
  std::tm local = *std::localtime(&now);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace velmora::ids
