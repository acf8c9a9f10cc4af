// The model's index: one pass over the file that finds every instance (id, entity type, byte
// range), keeps the relationships' references, tells the observer of the instances it asked
// for and gives the file's pages back behind it.
#include <algorithm>
#include <cstring>

#include "ifc/step/step_model.h"
#include "shared/parallel.h"
#include "shared/progress.h"
#include "shared/util.h"

namespace velmora::ifc::step {

namespace {

// Published identifiers the reader recognises but has no entity tables for.
constexpr std::array<std::string_view, 9> KNOWN_WITHOUT_TABLES = {
    "IFC4X1", "IFC4X2", "IFC4X3", "IFC4X3_TC1", "IFC4X3_ADD1",
    "IFC4X3_RC1", "IFC4X3_RC2", "IFC4X3_RC3", "IFC4X3_RC4"};

// Changes ASCII letters only and does not depend on the locale; other bytes pass through.
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits and '-' are allowed inside a name but not as its first character, which is_alpha checks.
bool is_keyword_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
// Bytes the instance scanner stops at; everything else is skipped in a tight loop. The
// buffer's terminating NUL acts as the end sentinel.
constexpr std::array<bool, 256> make_stop_table() {
  // Quotes and slashes are here because parentheses and semicolons within strings and comments
  // must not be counted.
  std::array<bool, 256> t{};
  t[0] = t['\''] = t['('] = t[')'] = t[';'] = t['/'] = true;
  return t;
}
constexpr std::array<bool, 256> STOP = make_stop_table();

// A file at least this large has its observer fed on a thread of its own.
constexpr std::size_t OBSERVER_THREAD_BYTES = std::size_t{8} << 20;

[[noreturn]] void fail_at(const char* what, std::size_t offset) {
  throw StepError(std::string(what) + " at byte " + std::to_string(offset));
}

}  // namespace

// The order matters: the header settles table_, which the relationship and observer lookups need,
// and both must be ready before scan_data, because resolve_type fixes each type's flags when it
// first meets the name.
void StepModel::index() {
  std::size_t start = 0;
  // A UTF-8 byte order mark is stepped over. Offsets in errors and instances still count from the
  // start of the file, mark included.
  if (bytes_.size() >= 3 && std::memcmp(bytes_.data(), "\xEF\xBB\xBF", 3) == 0) start = 3;
  ValueReader reader(bytes_, start);
  if (reader.at_end()) throw StepError("empty file");
  const char first = reader.peek();
  if (!is_alpha(first) || !iequals_ascii(reader.read_keyword(), "ISO-10303-21"))
    throw StepError("not an exchange file: it does not begin with ISO-10303-21");
  reader.expect(';');
  read_header(reader);
  if (table_) relationship_entity_ = schema::find_entity(*table_, "IfcRelationship");
  if (observer_) {
    observed_entities_ = observer_->entities();
    // Kept in step with observed_entities_, so one position serves both lists. A -1 leaves that
    // entity to be matched by name.
    for (const std::string& entity : observed_entities_)
      observed_indices_.push_back(table_ ? schema::find_entity(*table_, entity) : -1);
    feed_.emplace(*observer_, bytes_, bytes_.size() >= OBSERVER_THREAD_BYTES && usable_cpu_count() > 1);
  }

  bool has_data = false;
  // A file may hold several DATA sections; their instances go into one list and share one id
  // space. Reaching the end of the bytes between sections ends the loop just as the closing
  // keyword does.
  while (true) {
    if (reader.at_end()) break;
    if (!is_alpha(reader.peek())) fail_at("expected DATA or END-ISO-10303-21", reader.position());
    const std::string_view keyword = reader.read_keyword();
    if (iequals_ascii(keyword, "END-ISO-10303-21")) {
      reader.expect(';');
      break;
    }
    if (!iequals_ascii(keyword, "DATA")) fail_at("expected DATA or END-ISO-10303-21", reader.position());
    if (reader.peek() == '(') reader.read(nullptr);  // a named data section
    reader.expect(';');
    // scan_data works on the raw bytes, so the reader is set up anew just behind the section's
    // "ENDSEC;".
    reader = ValueReader(bytes_, scan_data(reader.position()));
    has_data = true;
  }
  if (!has_data) throw StepError("no DATA section");
  if (feed_) {
    feed_->finish();
    feed_.reset();
  }
  // Runs once after the last section, so an id repeated in two different sections is also found.
  build_id_index();
  if (table_) {
    // The targets were kept as file ids, which find() can turn into indexes only now that the id
    // index is built.
    place_relations(indexed_references_);
    indexed_references_ = {};
  }
}

void StepModel::read_header(ValueReader& reader) {
  if (!is_alpha(reader.peek()) || !iequals_ascii(reader.read_keyword(), "HEADER"))
    fail_at("expected HEADER", reader.position());
  reader.expect(';');
  std::optional<StepValue> file_schema;
  while (true) {
    if (!is_alpha(reader.peek())) fail_at("expected a header entity or ENDSEC", reader.position());
    const std::string_view keyword = reader.read_keyword();
    if (iequals_ascii(keyword, "ENDSEC")) {
      reader.expect(';');
      break;
    }
    if (reader.peek() != '(') fail_at("expected '(' after header entity", reader.position());
    // The first FILE_SCHEMA counts; a later one is stepped over like the other header entities.
    if (iequals_ascii(keyword, "FILE_SCHEMA") && !file_schema) {
      file_schema = reader.read_value();
    } else {
      reader.read(nullptr);
    }
    reader.expect(';');
  }
  if (!file_schema) throw StepError("the header has no FILE_SCHEMA");
  resolve_schema(*file_schema);
}

void StepModel::resolve_schema(const StepValue& params) {
  // FILE_SCHEMA((schema identifiers)): the first identifier names the schema. An identifier
  // may carry an object identifier after a blank ('IFC4 {...}').
  if (params.items.empty() || params.items[0].kind != StepValue::Kind::List || params.items[0].items.empty() ||
      params.items[0].items[0].kind != StepValue::Kind::String)
    throw StepError("FILE_SCHEMA names no schema");
  // This views text owned by params, so what is kept in schema_identifier_ comes from the table or
  // the list of known names instead. That also settles the letter case.
  std::string_view text = params.items[0].items[0].text;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  // Cutting at '{' as well covers an object identifier written without a blank: 'IFC4{...}' and
  // 'IFC4 {...}' both give IFC4.
  const std::size_t cut = text.find_first_of(" \t{");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  // When no table is found table_ stays null, and that is how the rest of the model recognises a
  // schema without tables.
  if ((table_ = schema::find_schema(text)) != nullptr) {
    schema_identifier_ = table_->identifier;
    return;
  }
  for (std::string_view known : KNOWN_WITHOUT_TABLES) {
    if (iequals_ascii(known, text)) {
      schema_identifier_ = std::string(known);
      return;
    }
  }
  throw StepError("unknown schema '" + std::string(text) + "' in FILE_SCHEMA");
}

// Scans one section from just after its "DATA;" and returns the offset behind the ';' of its
// ENDSEC. Values are not decoded; only the extent of each instance is found.
std::size_t StepModel::scan_data(std::size_t pos) {
  const char* const base = bytes_.data();
  const char* const end = base + bytes_.size();
  const char* p = base + pos;

  auto skip_space = [&](const char* q) {
    while (q < end) {
      if (is_space(*q)) {
        ++q;
      } else if (*q == '/' && q + 1 < end && q[1] == '*') {
        const std::size_t close = bytes_.find("*/", static_cast<std::size_t>(q + 2 - base));
        if (close == std::string::npos) fail_at("unterminated comment", static_cast<std::size_t>(q - base));
        q = base + close + 2;
      } else {
        break;
      }
    }
    return q;
  };

  // Guesses one instance per 40 bytes, so 4,000,000 bytes reserve 100,016 places. It is a starting
  // size, not a limit, and is taken from the whole file, so later sections do not repeat it.
  if (instances_.empty()) instances_.reserve(bytes_.size() / 40 + 16);
  while (true) {
    p = skip_space(p);
    if (p >= end) throw StepError("the DATA section has no ENDSEC");
    const std::size_t at = static_cast<std::size_t>(p - base);
    if (*p != '#') {
      if (end - p >= 6 && iequals_ascii(std::string_view(p, 6), "ENDSEC")) {
        p = skip_space(p + 6);
        if (p < end && *p == ';') return static_cast<std::size_t>(p + 1 - base);
      }
      fail_at("expected an instance or ENDSEC", at);
    }
    ++p;
    EntityId id = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') {
      // Checked before multiplying, so the sum cannot wrap round even with a last digit of 9. The
      // largest id accepted is 18446744073709551609.
      if (id > (std::numeric_limits<EntityId>::max() - 9) / 10) fail_at("instance id out of range", at);
      id = id * 10 + static_cast<EntityId>(*p - '0');
      ++p;
    }
    if (p == digits) fail_at("malformed instance id", at);
    p = skip_space(p);
    if (p >= end || *p != '=') fail_at("expected '=' after instance id", at);
    p = skip_space(p + 1);
    // Stays empty for a complex instance; resolve_type then gives it the type with the empty name.
    std::string_view name;
    if (p < end && is_alpha(*p)) {
      const char* name_begin = p;
      while (p < end && is_keyword_char(*p)) ++p;
      name = std::string_view(name_begin, static_cast<std::size_t>(p - name_begin));
      p = skip_space(p);
      if (p >= end || *p != '(') fail_at("expected '(' after entity name", at);
    } else if (p >= end || *p != '(') {
      fail_at("expected an entity name", at);
    }
    // p is at '(' (a complex instance's outer parenthesis has no name before it).
    const char* open = p;
    // Counts open parentheses: "(1,(2,3))" goes 1, 2, 1, 0, and the instance's list closes at 0.
    int depth = 0;
    while (true) {
      while (!STOP[static_cast<unsigned char>(*p)]) ++p;
      const char c = *p;
      if (c == '\0') {
        // A NUL before the end is a byte of the file and is passed over; only the one at the end
        // means the instance was cut off.
        if (p >= end) fail_at("unterminated instance", at);
        ++p;
      } else if (c == '\'') {
        // The whole string is jumped, so a ')' or ';' in its text does not end the instance.
        const std::size_t close = step::string_end(bytes_, static_cast<std::size_t>(p - base));
        if (close == std::string_view::npos) fail_at("unterminated string", static_cast<std::size_t>(p - base));
        p = base + close + 1;
      } else if (c == '(') {
        if (++depth > step::MAX_NESTING) fail_at("values nested too deeply", static_cast<std::size_t>(p - base));
        ++p;
      } else if (c == ')') {
        --depth;
        ++p;
        if (depth == 0) {
          p = skip_space(p);
          if (p >= end || *p != ';') fail_at("expected ';' after instance", static_cast<std::size_t>(p - base));
          break;
        }
      } else if (c == '/') {
        // skip_space steps over the comment, and over blanks or further comments behind it. A lone
        // '/' is passed as an ordinary byte.
        if (p + 1 < end && p[1] == '*') p = skip_space(p);
        else ++p;
      } else {  // ';' inside the attribute list
        fail_at("unbalanced parentheses", at);
      }
    }
    // p is at the ';', so the length includes blanks and comments between the closing parenthesis
    // and it.
    const std::size_t length = static_cast<std::size_t>(p - open);
    if (length > std::numeric_limits<std::uint32_t>::max()) fail_at("instance too long", at);
    // Indexes have 32 bits and NO_INDEX marks an absent instance, so no instance may be given that
    // number.
    if (instances_.size() >= NO_INDEX - 1) throw StepError("too many instances");
    const std::uint32_t type = resolve_type(name);
    // The index is noted before the instance is appended, when the size is still its own index.
    // Each type's list thus grows in ascending order, which instances_of relies on.
    types_[type].instances.push_back(static_cast<std::uint32_t>(instances_.size()));
    instances_.push_back({id, static_cast<std::uint64_t>(open - base), static_cast<std::uint32_t>(length), type});
    ++p;
    note_instance(static_cast<std::uint32_t>(instances_.size() - 1), static_cast<std::size_t>(p - base));
  }
}

// What is done with an instance while its bytes are at hand: its references kept when it is a
// relationship, the observer told, the file behind given back now and then.
void StepModel::note_instance(std::uint32_t index, std::size_t after) {
  const Instance& in = instances_[index];
  const TypeEntry& t = types_[in.type];
  // The targets of all relationships lie in one list, and ends holds where each one's run stops:
  // relationships with 3 and 2 references give ends 3 and 5. One without references still gets an
  // entry, which keeps ends aligned with sources.
  if (t.relationship) {
    References& r = indexed_references_;
    r.sources.push_back(index);
    for_each_reference(index, [&r](EntityId target) { r.targets.push_back(target); });
    r.ends.push_back(r.targets.size());
  }
  if (t.observed >= 0) feed_->add(static_cast<std::size_t>(t.observed), in.id, in.open, in.length);
  // Checked every few hundred instances, so indexing pays nothing measurable for it.
  if ((instances_.size() & 255) != 0) return;
  if (progress_) progress_->advance(after);
  constexpr std::size_t RELEASE_EVERY = std::size_t{32} << 20;
  // A model read from bytes in memory has no file_, so nothing is released. For a mapped file,
  // pages go back once at least 32 MiB lie behind the scan.
  if (file_ && after - released_to_ >= RELEASE_EVERY) {
    // The observer may still have to read instances the scan has passed, so the feed decides how
    // far pages may go. That can be no further than last time, hence the test below.
    const std::size_t to = feed_ ? feed_->needed_from(after) : after;
    if (to > released_to_) {
      file_->release_pages(released_to_, to - released_to_);
      released_to_ = to;
    }
  }
}

// Looks up the spelling as written first, so a name is put into upper case only once per spelling.
// "IfcWall" and "IFCWALL" end up with the same type.
std::uint32_t StepModel::resolve_type(std::string_view raw_name) {
  auto it = raw_types_.find(raw_name);
  if (it != raw_types_.end()) return it->second;
  std::string key = upper(raw_name);
  auto up = upper_types_.find(key);
  std::uint32_t type;
  if (up != upper_types_.end()) {
    type = up->second;
  } else {
    type = static_cast<std::uint32_t>(types_.size());
    TypeEntry entry;
    entry.name = key;
    entry.entity = (table_ && !key.empty()) ? schema::find_entity(*table_, key) : -1;
    // Worked out once per type, so note_instance needs only a flag for each instance. It is false
    // for types the table does not know.
    entry.relationship = entry.entity >= 0 && relationship_entity_ >= 0 &&
                         schema::is_subtype_of(*table_, entry.entity, relationship_entity_);
    // The first match wins, so an instance is told under one kind only. If IfcElement is asked for
    // before IfcWall, walls come with kind 0.
    for (std::size_t k = 0; k < observed_entities_.size() && entry.observed < 0; ++k) {
      const bool match = (observed_indices_[k] >= 0 && entry.entity >= 0)
                             ? schema::is_subtype_of(*table_, entry.entity, observed_indices_[k])
                             : entry.entity < 0 && !key.empty() && iequals_ascii(key, observed_entities_[k]);
      if (match) entry.observed = static_cast<int>(k);
    }
    types_.push_back(std::move(entry));
    upper_types_.emplace(std::move(key), type);
  }
  raw_types_.emplace(raw_name, type);
  return type;
}

void StepModel::build_id_index() {
  const std::size_t n = instances_.size();
  EntityId max_id = 0;
  for (const Instance& in : instances_) max_id = std::max(max_id, in.id);
  // Ids are usually compact (1..n); a direct table is then both smaller and faster.
  if (n > 0 && max_id <= 2 * static_cast<EntityId>(n) + 1024) {
    dense_ids_.assign(static_cast<std::size_t>(max_id) + 1, NO_INDEX);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t& slot = dense_ids_[static_cast<std::size_t>(instances_[i].id)];
      // A slot already taken means the id came before, so filling the table finds duplicates as
      // well.
      if (slot != NO_INDEX) throw StepError("duplicate instance #" + std::to_string(instances_[i].id));
      slot = i;
    }
    return;
  }
  sparse_ids_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) sparse_ids_.emplace_back(instances_[i].id, i);
  std::sort(sparse_ids_.begin(), sparse_ids_.end());
  // After sorting, equal ids stand side by side, so comparing neighbours is enough to find
  // duplicates.
  for (std::size_t i = 1; i < sparse_ids_.size(); ++i)
    if (sparse_ids_[i].first == sparse_ids_[i - 1].first)
      throw StepError("duplicate instance #" + std::to_string(sparse_ids_[i].first));
}

}  // namespace velmora::ifc::step
