/*
 * Writes a run record as JSON text and reads such text back. The writer is driven in a fixed
 * order: the constructor writes the head, then come begin_file, object and end_file for each file,
 * and finish hands over the text in pieces. The reader takes the events of a SAX parse and keeps a
 * stack of open lists and objects, whose top decides where the next value goes. Objects are held
 * in an ObjectList, which packs the texts of one file into a single string with offsets. Findings
 * written as lists carry no entity, so parse_record looks it up among the file's objects
 * afterwards.
 */
#include "compare/run_record.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "shared/utf8.h"

namespace velmora::compare {

namespace {

// A JSON string; bytes that are not UTF-8 become U+FFFD, which a JSON reader requires.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Runs of bytes that need no escape are copied whole.
  std::size_t copied = 0, i = 0;
  // Appends the pending bytes from copied up to i. Whoever calls it must then move copied past the
  // bytes it replaced, or they would be written a second time.
  auto copy_run = [&] { out.append(text.data() + copied, i - copied); };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Most such text is kana and kanji: three bytes whose first alone tells them valid.
      if (c >= 0xE1 && c != 0xED && i + 2 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80 && c <= 0xEF) {
        // Lead bytes E0 and ED are kept out of this shortcut because their second byte has a
        // narrower range: overlong forms and surrogates would slip through. They go to the full
        // decoder, as do two and four byte characters.
        i += 3;
        continue;
      }
      const Utf8Unit unit = decode_utf8_at(text, i);
      if (unit.valid) {
        // Valid text is just stepped over and stays in the pending run, to be copied with it.
        i += unit.length;
        continue;
      }
      copy_run();
      append_utf8(out, 0xFFFD);
      // The bad bytes are left out of the next run by setting copied behind them, so U+FFFD stands
      // in their place.
      i += unit.length;
      copied = i;
      continue;
    }
    copy_run();
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
    copied = ++i;
  }
  copy_run();
  out += '"';
}

// The comma goes before each item but the first, so an empty list comes out as [].
void append_strings(std::string& out, const auto& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    append_string(out, item);
  }
  out += ']';
}

void append_key(std::string& out, std::string_view key) {
  append_string(out, key);
  out += ':';
}

// A member of the record's head: "key":"text", then the line's end.
void append_text_line(std::string& out, std::string_view key, std::string_view text) {
  append_key(out, key);
  append_string(out, text);
  out += ",\n";
}

// The object and finding columns in the order each object's and finding's array holds them.
constexpr std::array<std::string_view, 6> OBJECT_COLUMNS = {"guid",      "entity",  "name",
                                                           "work_item", "answers", "quantity"};
// There is no entity column: the reader recovers it from the file's objects by GlobalId.
constexpr std::array<std::string_view, 4> FINDING_COLUMNS = {"code", "guid", "row", "property"};

// 1 << 20 is 1048576 bytes. The size is looked at after an element is complete, so a piece can run
// past it by the last element; the 4096 bytes reserved on top leave room for that.
constexpr std::size_t PIECE_SIZE = 1 << 20;

[[noreturn]] void unreadable(const std::string& why) {
  throw RecordError(RecordError::Kind::Unreadable, 0, "the run record cannot be read: " + why);
}

}  // namespace

// The files come after every other member of the head because parse_record_head stops at that key
// and sees nothing behind it. The list is left open here for begin_file.
RecordWriter::RecordWriter(const RunRecord& head) {
  out_.reserve(PIECE_SIZE + 4096);
  out_ += "{\n";
  append_text_line(out_, "format", RECORD_FORMAT);
  append_key(out_, "version");
  out_ += std::to_string(RECORD_VERSION) + ",\n";
  append_text_line(out_, "application_version", head.application_version);
  append_text_line(out_, "model_type", head.model_type);
  append_text_line(out_, "code_version", head.code_version);
  append_text_line(out_, "run_time", head.run_time);
  append_key(out_, "had_problems");
  out_ += head.had_problems ? "true" : "false";
  out_ += ",\n";
  append_key(out_, "object_columns");
  append_strings(out_, OBJECT_COLUMNS);
  out_ += ",\n";
  append_key(out_, "finding_columns");
  append_strings(out_, FINDING_COLUMNS);
  out_ += ",\n";
  append_key(out_, "files");
  out_ += "[";
}

// Cuts the text between elements once enough has gathered. A piece is not JSON by itself; the
// pieces have to be joined in order.
void RecordWriter::next_piece() {
  if (out_.size() < PIECE_SIZE) return;
  pieces_.push_back(std::move(out_));
  // A string that was moved from has an unspecified value, so a new one is set before more is
  // appended.
  out_ = std::string();
  out_.reserve(PIECE_SIZE + 4096);
}

void RecordWriter::begin_file(const RecordedFile& file) {
  // The counter is tested before it is raised: the first file gets no comma, later ones do.
  out_ += files_++ ? ",\n{" : "\n{";
  append_key(out_, "name");
  append_string(out_, file.name);
  out_ += ',';
  append_key(out_, "project_guid");
  append_string(out_, file.project_guid);
  out_ += ",\n";
  append_key(out_, "objects");
  out_ += '[';
  // The count starts again for each file, so that its first object is not preceded by a comma.
  objects_in_file_ = 0;
}

// The values must follow the order of OBJECT_COLUMNS, since the reader tells them apart by
// position alone. The texts are copied into the output at once, so the views need to last no
// longer than the call.
void RecordWriter::object(const ObjectFields& o) {
  out_ += objects_in_file_++ ? ",\n[" : "\n[";
  append_string(out_, o.guid);
  out_ += ',';
  append_string(out_, o.entity);
  out_ += ',';
  append_string(out_, o.name);
  out_ += ',';
  append_string(out_, o.work_item);
  out_ += ',';
  append_strings(out_, o.answers);
  out_ += ',';
  append_string(out_, o.quantity);
  out_ += ']';
  next_piece();
}

// Closes the objects' list that begin_file opened, so all objects of the file must have been
// written before. Only the findings are taken from the file here; its own objects are not looked
// at.
void RecordWriter::end_file(const RecordedFile& file) {
  out_ += "],\n";
  append_key(out_, "findings");
  out_ += '[';
  for (std::size_t i = 0; i < file.findings.size(); ++i) {
    const Finding& x = file.findings[i];
    out_ += i ? ",\n[" : "\n[";
    append_string(out_, x.code);
    out_ += ',';
    append_string(out_, x.guid);
    out_ += ',';
    out_ += std::to_string(x.row);
    out_ += ',';
    append_string(out_, x.property);
    out_ += ']';
    next_piece();
  }
  out_ += "]}";
}

// Closes the list of files, adds the work items and ends the record. The pieces are moved out to
// the caller, so this is the last call on a writer. The last piece may be of any size.
std::vector<std::string> RecordWriter::finish(const std::vector<WorkItem>& work_items) {
  out_ += "],\n";
  append_key(out_, "work_items");
  out_ += '[';
  for (std::size_t i = 0; i < work_items.size(); ++i) {
    const WorkItem& w = work_items[i];
    out_ += i ? ",\n{" : "\n{";
    append_key(out_, "code");
    append_string(out_, w.code);
    out_ += ',';
    append_key(out_, "level_names");
    append_strings(out_, w.level_names);
    out_ += ',';
    append_key(out_, "answers");
    append_strings(out_, w.answers);
    out_ += ',';
    append_key(out_, "unit");
    append_string(out_, w.unit);
    out_ += ',';
    append_key(out_, "quantity");
    append_string(out_, w.quantity);
    out_ += '}';
    next_piece();
  }
  out_ += "]\n}\n";
  pieces_.push_back(std::move(out_));
  return std::move(pieces_);
}

std::vector<std::string> record_pieces(const RunRecord& record) {
  RecordWriter writer(record);
  for (const RecordedFile& file : record.files) {
    writer.begin_file(file);
    // One buffer serves all objects of the file: fields clears and refills it, and the writer has
    // copied the answers before the next call.
    std::vector<std::string_view> answers;
    for (std::size_t i = 0; i < file.objects.size(); ++i) writer.object(file.objects.fields(i, answers));
    writer.end_file(file);
  }
  return writer.finish(record.work_items);
}

std::string record_json(const RunRecord& record) {
  std::string out;
  for (const std::string& piece : record_pieces(record)) out += piece;
  return out;
}

namespace {

using Json = nlohmann::json;

// Reads the record's events into the record as they come. Members it does not know are passed
// over; every member it needs is checked to be there and of its kind.
class RecordReader {
 public:
  RecordReader(RunRecord& record, bool head_only, std::size_t text_size)
      : record_(record), head_only_(head_only), text_size_(text_size) {}
  bool stopped_at_files() const { return stopped_; }

  bool null() { return scalar(Scalar::Other); }
  bool boolean(bool value) {
    boolean_ = value;
    return scalar(Scalar::Boolean);
  }
  bool number_integer(Json::number_integer_t value) {
    integer_ = value;
    return scalar(Scalar::Integer);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    // The parser reports non-negative whole numbers here and negative ones above. A value too
    // large for a signed 64-bit integer is kept as -1, which matches no accepted version.
    integer_ = value > static_cast<Json::number_unsigned_t>(INT64_MAX) ? -1 : static_cast<long long>(value);
    return scalar(Scalar::Integer);
  }
  // Numbers with a fraction or exponent are not integers to the reader, so a version or row given
  // as 2.0 is refused.
  bool number_float(Json::number_float_t, const std::string&) { return scalar(Scalar::Other); }
  bool string(std::string& value) {
    // This points at the parser's own string, which can be moved from but is not kept past the
    // event; scalar clears the pointer at its end.
    text_ = &value;
    return scalar(Scalar::Text);
  }
  bool binary(Json::binary_t&) { return scalar(Scalar::Other); }
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool key(std::string& key) {
    // A stack of one means the key belongs to the outermost object; a member named files deeper
    // down does not stop the reader. Returning false makes sax_parse give up and return false too,
    // and stopped_ tells this from a failure.
    if (head_only_ && stack_.size() == 1 && key == "files") {
      stopped_ = true;
      return false;
    }
    stack_.back().key = key;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // This throws, so a syntax error leaves the parse as a RecordError and not as a false result.
    unreadable("not JSON");
  }

  // What the head before the files must hold, as this version writes it.
  void check_head() const {
    if (!format_seen_) unreadable("not a run record");
    if (version_ != 1 && version_ != RECORD_VERSION) unreadable("no version number");
    // When the parse stops at the files the outermost object is still open, so its members are
    // read from the stack; root_members_ is filled only when it closes.
    if (!stack_.empty() && !stack_.front().members.contains("model_type")) unreadable("no member model_type");
  }

  // Runs after the parse, when members may have come in any order. version_ starts at 0, so a
  // record without a version fails here. Version 1 may lack finding_columns, which the current
  // version must have.
  void check_whole() const {
    if (!format_seen_) unreadable("not a run record");
    if (version_ != 1 && version_ != RECORD_VERSION) unreadable("no version number");
    for (const char* member : {"application_version", "model_type", "code_version", "run_time", "had_problems",
                               "object_columns", "files", "work_items"})
      if (!root_members_.contains(member)) unreadable(std::string("no member ") + member);
    if (version_ == RECORD_VERSION && !root_members_.contains("finding_columns"))
      unreadable("no member finding_columns");
  }

 private:
  enum class Scalar { Text, Integer, Boolean, Other };
  // The part of the record an open list or object stands for. Skipped covers unknown members and
  // whatever is nested in them, so their content is passed over without checks.
  enum class Place {
    Skipped, Root, ObjectColumns, FindingColumns, Files, File, Objects, Object, Answers, Findings,
    FindingList, FindingObject, WorkItems, WorkItem, LevelNames, ItemAnswers
  };
  struct Frame {
    Place place;
    bool array;
    std::string key;          // objects: the member being read
    std::size_t next = 0;     // arrays: the index of the next element
    std::set<std::string> members;  // objects: the members read
  };

  // Where a value met now stands, and its index when in an array.
  std::pair<Place, std::size_t> parent() const {
    if (stack_.empty()) return {Place::Skipped, 0};
    const Frame& f = stack_.back();
    return {f.place, f.next};
  }
  std::string_view parent_key() const { return stack_.empty() ? std::string_view() : stack_.back().key; }

  // The place of a container opened where the reader now stands.
  Place child_place(bool array) const {
    // The record has to be an object. A list at the top is skipped as a whole, and check_whole
    // then refuses it because no format was seen.
    if (stack_.empty()) return array ? Place::Skipped : Place::Root;
    const Frame& f = stack_.back();
    const std::string_view key = f.key;
    switch (f.place) {
      case Place::Root:
        if (key == "object_columns") return expect(array, Place::ObjectColumns);
        if (key == "finding_columns") return expect(array, Place::FindingColumns);
        if (key == "files") return expect(array, Place::Files);
        if (key == "work_items") return expect(array, Place::WorkItems);
        // Known members that hold plain values must not be a list or object; an unknown member may
        // be anything.
        if (is_root_text(key) || key == "had_problems" || key == "version" || key == "format")
          unreadable(std::string(key) + " is not of its kind");
        return Place::Skipped;
      case Place::Files: return expect(!array, Place::File);
      case Place::File:
        if (key == "objects") return expect(array, Place::Objects);
        if (key == "findings") return expect(array, Place::Findings);
        if (key == "name" || key == "project_guid") unreadable(std::string(key) + " is not a text");
        return Place::Skipped;
      case Place::Objects:
        if (!array) unreadable("an object is not a list of six");
        return Place::Object;
      case Place::Object:
        // The fifth column, index 4, is the list of answers and the one place in an object's list
        // where a nested list may stand.
        if (f.next != 4 || !array) unreadable("an object's column is not of its kind");
        return Place::Answers;
      // Findings are accepted in two forms, a list of four columns or an object with named
      // members. The form is judged by the value itself, not by the version.
      case Place::Findings: return array ? Place::FindingList : Place::FindingObject;
      case Place::WorkItems: return expect(!array, Place::WorkItem);
      case Place::WorkItem:
        if (key == "level_names") return expect(array, Place::LevelNames);
        if (key == "answers") return expect(array, Place::ItemAnswers);
        if (key == "code" || key == "unit" || key == "quantity") unreadable(std::string(key) + " is not a text");
        return Place::Skipped;
      case Place::FindingObject:
        if (key == "code" || key == "guid" || key == "entity" || key == "property" || key == "row")
          unreadable("a finding's " + std::string(key) + " is not of its kind");
        return Place::Skipped;
      case Place::Skipped: return Place::Skipped;
      // Reached for the lists that hold plain values: columns, answers, level names and a
      // finding's own list.
      default: unreadable("a list or object where a text was expected");
    }
  }
  static Place expect(bool ok, Place place) {
    if (!ok) unreadable("a member is not of its kind");
    return place;
  }
  static bool is_root_text(std::string_view key) {
    return key == "application_version" || key == "model_type" || key == "code_version" || key == "run_time";
  }

  // The place is worked out from the container still on top of the stack, and the record gets its
  // new element there, so that the values to come can be stored through back().
  bool open(bool array) {
    const Place place = child_place(array);
    switch (place) {
      case Place::File: record_.files.emplace_back(); break;
      case Place::Objects: record_.files.back().objects.reserve_text(text_size_); break;
      case Place::Object: record_.files.back().objects.begin_object(); break;
      case Place::FindingList:
      case Place::FindingObject: record_.files.back().findings.emplace_back(); break;
      case Place::WorkItem: record_.work_items.emplace_back(); break;
      default: break;
    }
    // This must come before the push: the member belongs to the parent, and afterwards the new
    // frame would be on top.
    note_member();
    stack_.push_back({place, array, {}, 0, {}});
    return true;
  }

  // Takes the finished container off the stack, checks that it was complete, and then counts it as
  // one element of its parent.
  bool close() {
    const Frame f = std::move(stack_.back());
    stack_.pop_back();
    auto require = [&](std::initializer_list<const char*> members, const char* what) {
      for (const char* m : members)
        if (!f.members.contains(m)) unreadable(std::string(what) + " has no member " + m);
    };
    switch (f.place) {
      // The frame is gone after this, so the names are kept for check_whole.
      case Place::Root: root_members_ = f.members; break;
      case Place::ObjectColumns:
        // Names and order must both match, because the values in an object's list are read by
        // position.
        if (columns_ != std::vector<std::string>(OBJECT_COLUMNS.begin(), OBJECT_COLUMNS.end()))
          unreadable("other object columns");
        break;
      case Place::FindingColumns:
        if (columns_ != std::vector<std::string>(FINDING_COLUMNS.begin(), FINDING_COLUMNS.end()))
          unreadable("other finding columns");
        break;
      case Place::File: require({"name", "project_guid", "objects", "findings"}, "a file"); break;
      case Place::Objects: record_.files.back().objects.trim(); break;
      case Place::Object:
        // Index 4 takes just a list and the other places just texts, so a count of six proves the
        // shape: four texts, the answers, the quantity.
        if (f.next != OBJECT_COLUMNS.size()) unreadable("an object is not a list of six");
        break;
      case Place::FindingList:
        if (f.next != FINDING_COLUMNS.size()) unreadable("a finding is not a list of four");
        break;
      case Place::FindingObject: require({"code", "guid", "entity", "row", "property"}, "a finding"); break;
      case Place::WorkItem: require({"code", "level_names", "answers", "unit", "quantity"}, "a work item"); break;
      case Place::LevelNames:
        if (f.next != WorkItem{}.level_names.size()) unreadable("a work item has not five level names");
        break;
      default: break;
    }
    // The closing of the answers' list moves an object from index 4 to 5, which is where the
    // quantity is then expected.
    if (!stack_.empty() && stack_.back().array) ++stack_.back().next;
    // Both column lists gather in columns_, so it has to be empty before the other one starts.
    if (f.place == Place::ObjectColumns || f.place == Place::FindingColumns) columns_.clear();
    return true;
  }

  void note_member() {
    // Elements of a list have no name; for an object the name is the one last set by key.
    if (!stack_.empty() && !stack_.back().array) stack_.back().members.insert(stack_.back().key);
  }

  // Moves the text out of the parser's string to spare a copy. It can be taken once per event,
  // since the pointer is cleared.
  std::string take_text(const char* what) {
    if (!text_) unreadable(std::string(what) + " is not a text");
    std::string t = std::move(*text_);
    text_ = nullptr;
    return t;
  }

  // Stores one plain value by the place it stands in and, within an object, by its key. A known
  // member of the wrong kind throws; unknown keys fall through and are just noted.
  bool scalar(Scalar kind) {
    if (kind != Scalar::Text) text_ = nullptr;
    const auto [place, index] = parent();
    const std::string_view key = parent_key();
    auto text = [&](std::string& into, const char* what) {
      if (kind != Scalar::Text) unreadable(std::string(what) + " is not a text");
      into = take_text(what);
    };
    switch (place) {
      case Place::Root:
        if (key == "format") {
          if (kind != Scalar::Text || *text_ != RECORD_FORMAT) unreadable("not a run record");
          format_seen_ = true;
        } else if (key == "version") {
          if (kind != Scalar::Integer) unreadable("no version number");
          // Another version is reported as soon as it is met, before later members could fail for
          // being unfamiliar. The number is passed on as an int, with -1 for one below 0 or above
          // 1000000: 2000000 gives -1, while the message shows 2000000.
          if (integer_ != 1 && integer_ != RECORD_VERSION)
            throw RecordError(RecordError::Kind::OtherVersion,
                              integer_ > 1000000 || integer_ < 0 ? -1 : static_cast<int>(integer_),
                              "the run record has version " + std::to_string(integer_));
          version_ = static_cast<int>(integer_);
          // A version 1 record is held under the current version once read. version_ keeps the
          // number from the text, which check_whole goes by.
          record_.version = RECORD_VERSION;
        } else if (key == "application_version") {
          text(record_.application_version, "application_version");
        } else if (key == "model_type") {
          text(record_.model_type, "model_type");
        } else if (key == "code_version") {
          text(record_.code_version, "code_version");
        } else if (key == "run_time") {
          text(record_.run_time, "run_time");
        } else if (key == "had_problems") {
          if (kind != Scalar::Boolean) unreadable("had_problems is not a boolean");
          record_.had_problems = boolean_;
        } else if (key == "object_columns" || key == "finding_columns" || key == "files" || key == "work_items") {
          unreadable(std::string(key) + " is not a list");
        }
        break;
      case Place::ObjectColumns:
      // A column that is not a text is kept as an empty string, so the comparison on closing
      // fails.
      case Place::FindingColumns: columns_.push_back(kind == Scalar::Text ? take_text("a column") : std::string()); break;
      case Place::File:
        if (key == "name") text(record_.files.back().name, "a file's name");
        else if (key == "project_guid") text(record_.files.back().project_guid, "a file's project_guid");
        else if (key == "objects" || key == "findings") unreadable(std::string(key) + " is not a list");
        break;
      case Place::Object:
        // The columns come in order, the answers' list at its place between work_item and quantity.
        if (index >= OBJECT_COLUMNS.size() || index == 4) unreadable("an object is not a list of six");
        if (kind != Scalar::Text) unreadable("an object's column is not a text");
        // Fields are added in the order they are met, which has to be the one ObjectList::fields
        // counts on.
        record_.files.back().objects.add_field(take_text("an object's column"));
        break;
      case Place::Answers:
        if (kind != Scalar::Text) unreadable("an answer is not a text");
        // The answers go into the same flat row of fields, between the work item and the quantity.
        record_.files.back().objects.add_field(take_text("an answer"));
        break;
      case Place::FindingList: {
        Finding& x = record_.files.back().findings.back();
        // Index 2 is the row, the one column of a finding that is a number.
        if (index == 2) {
          if (kind != Scalar::Integer) unreadable("a finding's row is not a number");
          x.row = integer_;
        } else if (index < FINDING_COLUMNS.size()) {
          text(index == 0 ? x.code : index == 1 ? x.guid : x.property, "a finding's column");
        } else {
          unreadable("a finding is not a list of four");
        }
        break;
      }
      case Place::FindingObject: {
        Finding& x = record_.files.back().findings.back();
        if (key == "row") {
          if (kind != Scalar::Integer) unreadable("a finding's row is not a number");
          x.row = integer_;
        } else if (key == "code") text(x.code, "a finding's code");
        else if (key == "guid") text(x.guid, "a finding's guid");
        else if (key == "entity") text(x.entity, "a finding's entity");
        else if (key == "property") text(x.property, "a finding's property");
        break;
      }
      case Place::WorkItem: {
        WorkItem& w = record_.work_items.back();
        if (key == "code") text(w.code, "a work item's code");
        else if (key == "unit") text(w.unit, "a work item's unit");
        else if (key == "quantity") text(w.quantity, "a work item's quantity");
        else if (key == "level_names" || key == "answers") unreadable(std::string(key) + " is not a list");
        break;
      }
      case Place::LevelNames: {
        WorkItem& w = record_.work_items.back();
        // Checked before the write, as level_names has a fixed size; too few names are caught when
        // the list closes.
        if (index >= w.level_names.size()) unreadable("a work item has not five level names");
        text(w.level_names[index], "a level name");
        break;
      }
      case Place::ItemAnswers: {
        std::string answer;
        text(answer, "an answer");
        record_.work_items.back().answers.push_back(std::move(answer));
        break;
      }
      case Place::Files:
      case Place::Objects:
      case Place::Findings:
      case Place::WorkItems: unreadable("a list holds a text where a list or object was expected");
      case Place::Skipped: break;
    }
    note_member();
    // The index moves on only after the value is stored, since the cases above go by the value's
    // own index.
    if (!stack_.empty() && stack_.back().array) ++stack_.back().next;
    text_ = nullptr;
    return true;
  }

  RunRecord& record_;
  std::vector<Frame> stack_;
  std::set<std::string> root_members_;
  std::vector<std::string> columns_;
  std::string* text_ = nullptr;
  long long integer_ = 0;
  bool boolean_ = false;
  bool format_seen_ = false;
  int version_ = 0;
  bool head_only_ = false;
  std::size_t text_size_ = 0;  // the record's: no file's objects take more
  bool stopped_ = false;
};

}  // namespace

void RecordObjects::each(std::size_t file, const std::function<void(const ObjectFields&)>& take) const {
  // at() throws for a file index the record does not have.
  const ObjectList& objects = record_.files.at(file).objects;
  std::vector<std::string_view> answers;
  for (std::size_t i = 0; i < objects.size(); ++i) take(objects.fields(i, answers));
}

// Copies every view into a string of its own, so the result does not depend on where the fields
// came from.
RecordedObject recorded_object(const ObjectFields& o) {
  return {std::string(o.guid),      std::string(o.entity), std::string(o.name),
          std::string(o.work_item), std::vector<std::string>(o.answers.begin(), o.answers.end()),
          std::string(o.quantity)};
}

ObjectList::ObjectList(std::initializer_list<RecordedObject> objects) {
  for (const RecordedObject& o : objects) push_back(o);
}

void ObjectList::add_field(std::string_view text) {
  // The offsets have 32 bits, so the texts of one file may total at most UINT32_MAX bytes. The
  // limit is tested by subtraction before appending, so the test itself cannot wrap and a refused
  // text changes nothing.
  if (text.size() > UINT32_MAX - text_.size()) throw std::overflow_error("the objects of a file are too large");
  text_ += text;
  // The end offset is all that is noted per field. An empty text repeats the previous end and
  // still counts as a field.
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

// Adds the four leading texts, the answers and the quantity, the layout fields reads back. The
// quantity must come last even when there are no answers.
void ObjectList::push_back(const RecordedObject& o) {
  begin_object();
  for (std::string_view f : {o.guid, o.entity, o.name, o.work_item}) add_field(f);
  for (std::string_view answer : o.answers) add_field(answer);
  add_field(o.quantity);
}

// The number of answers is not stored but follows from the object's range of fields. With starts 0
// and 7 the first object has fields 0 to 6: four texts, answers at 4 and 5, and the quantity at 6.
// The index i must be below size(), and the caller's answers are overwritten.
ObjectFields ObjectList::fields(std::size_t i, std::vector<std::string_view>& answers) const {
  const std::size_t first = starts_[i];
  // The last object has no successor, so it runs to the end of all fields.
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : ends_.size();
  answers.clear();
  for (std::size_t f = first + 4; f + 1 < end; ++f) answers.push_back(field(f));
  return {field(first), field(first + 1), field(first + 2), field(first + 3), answers, field(end - 1)};
}

RecordedObject ObjectList::operator[](std::size_t i) const {
  std::vector<std::string_view> answers;
  return recorded_object(fields(i, answers));
}

void ObjectList::reserve_text(std::size_t bytes) {
  // Room not written to costs no memory where the system hands pages out as they are touched.
  text_.reserve(bytes);
  // These are starting sizes, not limits: a record of 64000 bytes reserves 4000 ends and 1000
  // starts, and the vectors grow if there are more.
  ends_.reserve(bytes / 16);
  starts_.reserve(bytes / 64);
}

// Gives back room after reserve_text, which reserves by the size of the whole record for each
// file. Modest slack is left, as shrinking may copy: with 10000 bytes used, a capacity of 24096
// stays and 24097 is shrunk.
void ObjectList::trim() {
  auto loose = [](std::size_t size, std::size_t capacity) { return capacity > 2 * size + 4096; };
  if (loose(text_.size(), text_.capacity())) text_.shrink_to_fit();
  if (loose(ends_.size(), ends_.capacity())) ends_.shrink_to_fit();
  if (loose(starts_.size(), starts_.capacity())) starts_.shrink_to_fit();
}

void fill_finding_entities(RecordedFile& file) {
  // Without a finding that names an object but lacks its entity, the index over all objects need
  // not be built.
  if (std::none_of(file.findings.begin(), file.findings.end(),
                   [](const Finding& f) { return !f.guid.empty() && f.entity.empty(); }))
    return;
  std::unordered_map<std::string_view, std::string_view> entity_of;
  // Where several objects share a GlobalId the first one counts, as in ifc_record_findings.
  for (std::size_t i = 0; i < file.objects.size(); ++i) entity_of.try_emplace(file.objects.guid(i), file.objects.entity(i));
  for (Finding& f : file.findings) {
    if (f.guid.empty() || !f.entity.empty()) continue;
    // A GlobalId that no object has leaves the entity empty.
    if (auto it = entity_of.find(f.guid); it != entity_of.end()) f.entity = it->second;
  }
}

void fill_finding_entities(RecordedFile& file, const RunObjects& objects, std::size_t index) {
  // Only the GlobalIds the findings name are looked for: the objects' views do not outlast each.
  std::unordered_map<std::string_view, std::string> entity_of;
  // The keys are views of the findings' own GlobalIds, which stay unchanged while the map is in
  // use; only the entities are written below.
  for (const Finding& f : file.findings)
    if (!f.guid.empty() && f.entity.empty()) entity_of.try_emplace(f.guid);
  if (entity_of.empty()) return;
  // Marks the GlobalIds already answered, so that the first object wins. An empty entity could not
  // serve as the mark, since an object may really have none.
  std::unordered_set<std::string_view> met;
  objects.each(index, [&](const ObjectFields& o) {
    auto it = entity_of.find(o.guid);
    // The set is given the map's key and not o.guid, whose text may be gone when the next object
    // comes.
    if (it != entity_of.end() && met.insert(it->first).second) it->second = std::string(o.entity);
  });
  for (Finding& f : file.findings) {
    if (f.guid.empty() || !f.entity.empty()) continue;
    if (auto it = entity_of.find(f.guid); it != entity_of.end()) f.entity = it->second;
  }
}

// Reads a whole record or throws. The entities are filled in after the parse because a file's
// findings may stand before its objects in the text.
RunRecord parse_record(std::string_view text) {
  RunRecord record;
  RecordReader reader(record, false, text.size());
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) unreadable("not JSON");
  reader.check_whole();
  for (RecordedFile& file : record.files) fill_finding_entities(file);
  return record;
}

// Reads the members before the files without going through the objects. What follows the files key
// is not looked at, so an error there goes unnoticed and work items written behind it are not in
// the result.
RunRecord parse_record_head(std::string_view text) {
  RunRecord record;
  RecordReader reader(record, true, text.size());
  // A parse that runs to its end has met no files key at the top, and since check_whole requires
  // that member it throws here.
  if (Json::sax_parse(text.begin(), text.end(), &reader)) reader.check_whole();  // no files: the whole was read
  else if (!reader.stopped_at_files()) unreadable("not JSON");
  else reader.check_head();
  return record;
}

}  // namespace velmora::compare
