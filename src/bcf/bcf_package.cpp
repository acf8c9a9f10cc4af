/*
 * Builds a BCF package in memory from the errors a run recorded, with one topic for each named
 * file and error code. make_bcf_parts turns the error dictionary and the files' objects into named
 * parts, zip_package packs them into bytes, and make_bcf_package does both when has_topics finds
 * something to report. Topic and viewpoint identities are derived from names, so the same project,
 * file and code give the same identities in each run. The parts of one topic must stay next to
 * each other, because zip_package adds a folder entry whenever the folder changes.
 */
#include "bcf/bcf_package.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "bcf/name_uuid.h"
#include "shared/error_catalogue.h"
#include "shared/xml_writer.h"

namespace velmora::bcf {

namespace {

// The namespace of every topic and viewpoint identity this program gives.
const UuidBytes& identity_namespace() {
  // This value must stay as it is: the identities are derived from it, so another one would give
  // known problems new topics. It is parsed once, on first use.
  static const UuidBytes ns = uuid_bytes("3b8f6c1e-9d27-4a5e-b0c4-71e2d5a9f046");
  return ns;
}

constexpr double MIN_RADIUS = 2.0;  // metres: a single object is seen from a few metres
constexpr double FRAME_MARGIN = 1.1;  // objects reach beyond their origins: not at the picture's edge

// The same test decides which objects are selected, whether a topic has a viewpoint at all and
// whether the header names the project.
bool is_ifc_guid(std::string_view guid) {
  if (guid.size() != 22) return false;
  for (char c : guid)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$'))
      return false;
  return true;
}

std::string number_text(double v) {
  // Negative zero compares equal to 0, so the assignment drops its sign.
  if (v == 0) v = 0;  // no "-0"
  char buf[32];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // whatever the locale; 32 characters are enough for that. It adds no terminator, so the string
  // is built from the end pointer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

// A markup part: the one XML writer under the replacing policy, laid out as BCF tools write
// their parts.
XmlWriter markup_writer() { return XmlWriter(XmlPolicy::Replace, XmlWriter::Empty::SelfClosing, "UTF-8"); }

std::string version_part() {
  XmlWriter x = markup_writer();
  x.start("Version");
  x.attribute("VersionId", BCF_VERSION);
  x.element("DetailedVersion", BCF_VERSION);
  x.end();
  return x.finish();
}

// The problem sentence: the message up to its first empty line.
std::string problem_sentence(const std::string& message) {
  const std::size_t gap = message.find("\n\n");
  return gap == std::string::npos ? message : message.substr(0, gap);
}

// The pointers are borrowed from the error catalogue, the problems record and its code map; a
// Topic lives for one round of the loop in make_bcf_parts. objects is never null there, as it
// starts at an empty list.
struct Topic {
  std::string code;
  const ErrorCodeData* data;
  const ModelProblems* file;
  const std::vector<std::size_t>* objects;  // places in the file's objects; may be empty
  std::vector<std::size_t> selection;       // those a viewer can select (valid GlobalIds)
  long long occurrences = 0;                // as the log counts them
  int index = 0;                            // the topic's place in the log's order, from 1
};

// The message, then what the reader can count: the occurrences where the log shows them, and
// the objects the viewpoint selects, with those it cannot (a GlobalId a viewer cannot match).
std::string description_of(const Topic& t) {
  std::string counts;
  if (t.data->count_output_flag) counts += "\n発生件数: " + std::to_string(t.occurrences) + "件（log.txtの件数）";
  if (!t.objects->empty()) {
    counts += "\n選択オブジェクト: " + std::to_string(t.selection.size()) + "件（ビューポイントで選択）";
    // selection is a subset of objects, so the unsigned difference cannot wrap. With 5 objects of
    // which 3 have valid GlobalIds, the text names 3 selected and 2 that cannot be selected; a
    // difference of 0 leaves the line out.
    if (const std::size_t unselectable = t.objects->size() - t.selection.size())
      counts += "\n選択できないオブジェクト: " + std::to_string(unselectable) + "件（GlobalIdが正しくないため）";
  }
  // counts starts with a line break of its own, so the one added here makes an empty line between
  // the message and the counts.
  return counts.empty() ? t.data->message : t.data->message + "\n" + counts;
}

std::string markup_part(const Topic& t, const std::string& guid, const std::string& creation_date,
                        const std::optional<std::string>& viewpoint) {
  // Elements come out in the order of these calls, and the BCF schema fixes that order: Header,
  // Topic, Viewpoints, and likewise the children of Topic. Put a new element at its schema
  // position, not simply at the end.
  XmlWriter x = markup_writer();
  x.start("Markup");
  x.start("Header");
  x.start("File");
  // An attribute or date that would not be valid is left out, so a file with a bad project
  // GlobalId or time stamp still gets its topic.
  if (is_ifc_guid(t.file->project_guid)) x.attribute("IfcProject", t.file->project_guid);
  x.attribute("isExternal", "true");
  x.element("Filename", t.file->file_name);
  if (std::optional<std::string> date = xml_date_time(t.file->time_stamp)) x.element("Date", *date);
  x.end();
  x.end();
  x.start("Topic");
  x.attribute("Guid", guid);
  x.attribute("TopicType", "Error");
  x.attribute("TopicStatus", "Open");
  x.element("Title", "[" + t.code + "] " + problem_sentence(t.data->message));
  x.element("Index", std::to_string(t.index));
  x.element("Labels", t.code);
  x.element("CreationDate", creation_date);
  x.element("CreationAuthor", "Velmora");
  x.element("Description", description_of(t));
  x.end();
  if (viewpoint) {
    x.start("Viewpoints");
    x.attribute("Guid", *viewpoint);
    // The name is relative to the topic's folder and must agree with the part name make_bcf_parts
    // gives the viewpoint.
    x.element("Viewpoint", "viewpoint.bcfv");
    x.end();
  }
  x.end();
  return x.finish();
}

// The viewpoint is written straight into one string of its final size: a selection can hold
// every object of a large model. Every text in it is known to need no escaping: the UUID, the
// GlobalIds (the base-64 alphabet, is_ifc_guid) and the numbers.
std::string viewpoint_part(const Topic& t, const std::string& guid) {
  std::vector<Point> placed;
  placed.reserve(t.selection.size());
  for (std::size_t place : t.selection)
    if (const std::optional<Point>& origin = t.file->objects[place].origin) placed.push_back(*origin);
  // Objects without an origin are still selected but do not shape the camera. When no selected
  // object has an origin, the viewpoint is written without one.
  const std::optional<Camera> camera = camera_looking_at(placed);

  static constexpr std::string_view COMPONENT_START = "      <Component IfcGuid=\"", COMPONENT_END = "\"/>\n";
  std::string x;
  // A component line takes 26 + 22 + 4 = 52 bytes, 22 being the length of a GlobalId, so 1000
  // objects reserve 52,000 bytes plus 1024 for the fixed text and the camera.
  x.reserve(1024 + t.selection.size() * (COMPONENT_START.size() + 22 + COMPONENT_END.size()));
  x.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VisualizationInfo Guid=\"").append(guid).append("\">\n");
  x.append("  <Components>\n    <Selection>\n");
  for (std::size_t place : t.selection)
    x.append(COMPONENT_START).append(t.file->objects[place].guid).append(COMPONENT_END);
  x.append("    </Selection>\n    <Visibility DefaultVisibility=\"true\"/>\n  </Components>\n");
  if (camera) {
    auto point = [&](const char* name, const Point& p) {
      x.append("    <").append(name).append(">\n");
      x.append("      <X>").append(number_text(p.x)).append("</X>\n");
      x.append("      <Y>").append(number_text(p.y)).append("</Y>\n");
      x.append("      <Z>").append(number_text(p.z)).append("</Z>\n");
      x.append("    </").append(name).append(">\n");
    };
    x.append("  <PerspectiveCamera>\n");
    point("CameraViewPoint", camera->viewpoint);
    point("CameraDirection", camera->direction);
    point("CameraUpVector", camera->up);
    x.append("    <FieldOfView>").append(number_text(camera->field_of_view)).append("</FieldOfView>\n");
    x.append("  </PerspectiveCamera>\n");
  }
  x.append("</VisualizationInfo>\n");
  return x;
}

// The line breaks keep the three fields apart: without them "ab" + "c" and "a" + "bc" would give
// one identity. The format feeds the UUIDs, so changing it changes them all.
std::string topic_name(const std::string& project_guid, const std::string& file_name, const std::string& code) {
  return project_guid + "\n" + file_name + "\n" + code;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end, where it shifts no other month.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are lowered first to get the floor; yoe is
  // then always 0 to 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month becomes 0 for March up to 11 for February, and (153 * month + 2) / 5 gives the days
  // before it: for April, 155 / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era
  // 4, year 369 of the era and day 306: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads the fields as they stand, with no time zone. run_date_time needs only the difference
// between two such values.
long long seconds_of(const std::tm& t) {
  return days_from_civil(t.tm_year + 1900LL, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday)) *
             86400 +
         t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

// Takes exactly n digits, with no sign or blank, and fails when the text ends too soon. value is
// meaningful only after a true return.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

double vertical_half_angle() {
  const double horizontal_half = FIELD_OF_VIEW / 2 * std::acos(-1.0) / 180;
  // The tangents, not the angles, scale with the picture's sides, so the aspect divides the
  // tangent. A horizontal angle of 60 degrees on a 16:9 view would leave a vertical half angle of
  // about 18 degrees.
  return std::atan(std::tan(horizontal_half) / VIEW_ASPECT);
}

std::optional<Camera> camera_looking_at(const std::vector<Point>& points) {
  if (points.empty()) return std::nullopt;
  Point lo = points.front(), hi = points.front();
  for (const Point& p : points) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  const Point centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  const double dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  // Half the diagonal of the box is the radius of the sphere around it. The minimum applies before
  // the margin, so a single point gives 2.0 * 1.1 = 2.2 metres instead of a camera placed on the
  // object itself.
  const double radius = std::max(std::sqrt(dx * dx + dy * dy + dz * dz) / 2, MIN_RADIUS) * FRAME_MARGIN;
  // The field of view is the horizontal angle; on a 16:9 view the vertical one is narrower.
  // The sphere around the extent fits within it, so every origin is in the picture.
  const double distance = radius / std::sin(vertical_half_angle());
  // These factors give both vectors length 1: 3 * s3² = 1 and (1 + 1 + 4) * s6² = 1. Their dot
  // product is s3 * s6 * (1 + 1 - 2) = 0, so up stays perpendicular to the direction; keep that
  // when changing either.
  const double s3 = 1 / std::sqrt(3.0), s6 = 1 / std::sqrt(6.0);
  Camera c;
  c.direction = {-s3, s3, -s3};  // down at a slant, from the +x/-y side
  // Stepping back from the centre against the viewing direction puts the centre in the middle of
  // the picture.
  c.viewpoint = {centre.x - distance * c.direction.x, centre.y - distance * c.direction.y,
                 centre.z - distance * c.direction.z};
  c.up = {-s6, s6, 2 * s6};
  for (double v : {c.viewpoint.x, c.viewpoint.y, c.viewpoint.z})
    if (!std::isfinite(v)) return std::nullopt;  // too far for a double
  return c;
}

// Neither the run time nor the objects enter the identity, so a problem keeps its topic from run
// to run; renaming the model file gives a new one.
std::string topic_guid(const std::string& project_guid, const std::string& file_name, const std::string& code) {
  return uuid_v5(identity_namespace(), topic_name(project_guid, file_name, code));
}

std::string viewpoint_guid(const std::string& project_guid, const std::string& file_name, const std::string& code) {
  // The suffix gives the viewpoint an identity different from that of its topic.
  return uuid_v5(identity_namespace(), topic_name(project_guid, file_name, code) + "\nviewpoint");
}

std::optional<std::string> xml_date_time(const std::string& text) {
  // YYYY-MM-DDThh:mm:ss(.s+)?(Z|(+|-)hh:mm)?
  int year, month, day, hour, minute, second;
  // The length test must come before the single characters are read. 19 is the length up to the
  // seconds, the shortest text accepted.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
    return std::nullopt;
  static const int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days for February, and the leap test then refuses the 29th in common
  // years: 2000-02-29 passes, 1900-02-29 does not.
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A point needs at least one digit after it.
    if (pos == first) return std::nullopt;
  }
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    // The zone offset reaches 14:00 at most, so +14:00 passes and +14:30 does not. The size is
    // tested before the colon is read.
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 14 || om > 59 || (oh == 14 && om != 0))
      return std::nullopt;
    pos += 6;
  }
  // Anything left after the zone refuses the whole text; a valid text is returned unchanged.
  if (pos != text.size()) return std::nullopt;
  return text;
}

std::string run_date_time(const std::tm& run_time) {
  std::tm local = run_time;
  // -1 makes mktime work out whether summer time applies instead of relying on the flag passed in.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);  // also fills in whether summer time applies
  long long offset = 0;
  if (t != static_cast<std::time_t>(-1)) {
    // One thread runs the program, so the shared buffer of gmtime is safe here.
    if (const std::tm* utc = std::gmtime(&t)) offset = seconds_of(local) - seconds_of(*utc);
  }
  char buf[64];
  // The sign is taken off before dividing, so hours and minutes both come out positive: an offset
  // of -12600 seconds is 210 minutes and prints as -03:30, 32400 seconds as +09:00.
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                minutes / 60, minutes % 60);
  return buf;
}

std::vector<PackagePart> make_bcf_parts(const ErrorDict& error_dict, const std::vector<ModelProblems>& files,
                                        const std::tm& run_time) {
  std::unordered_map<std::string, const ModelProblems*> by_name;
  // emplace keeps the first record when two share a file name.
  for (const ModelProblems& f : files) by_name.emplace(f.file_name, &f);
  std::vector<ModelProblems> unread;  // files the run has no problems record of
  unread.reserve(error_dict.size());
  static const std::vector<std::size_t> NO_OBJECTS;

  std::vector<PackagePart> parts;
  const std::string creation_date = run_date_time(run_time);
  int index = 0;
  for (const auto& [file_name, codes] : error_dict) {
    // Errors under an empty file name get no topic; has_topics leaves them out in the same way.
    if (file_name.empty()) continue;
    const ModelProblems* file = by_name.count(file_name) ? by_name.at(file_name) : nullptr;
    if (!file) {
      // A file without a record still gets its topics, but with no project GlobalId, date or
      // objects, and therefore no viewpoint.
      unread.push_back(ModelProblems{file_name, "", "", {}, {}});
      file = &unread.back();
    }
    for (const auto& [code, entry] : codes) {
      // The version part is added just before the first topic, so a dictionary without topics
      // gives an empty list.
      if (parts.empty()) parts.push_back({"bcf.version", version_part()});
      // The index runs on across files instead of starting again at each one.
      Topic t{code, &error_code_data(code), file, &NO_OBJECTS, {}, entry.count, ++index};
      if (const std::vector<std::size_t>* objects = file->codes.find(code)) t.objects = objects;
      t.selection.reserve(t.objects->size());
      for (std::size_t place : *t.objects)
        if (is_ifc_guid(file->objects[place].guid)) t.selection.push_back(place);
      const std::string guid = topic_guid(file->project_guid, file_name, code);
      std::optional<std::string> viewpoint;
      // With nothing to select there is neither a viewpoint part nor a reference to one in the
      // markup; the two must go together.
      if (!t.selection.empty()) viewpoint = viewpoint_guid(file->project_guid, file_name, code);
      parts.push_back({guid + "/markup.bcf", markup_part(t, guid, creation_date, viewpoint)});
      if (viewpoint) parts.push_back({guid + "/viewpoint.bcfv", viewpoint_part(t, *viewpoint)});
    }
  }
  return parts;
}

std::string zip_package(const std::vector<PackagePart>& parts, const std::tm& run_time) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!memory) throw std::runtime_error("BCF package: " + std::string(zip_error_strerror(&error)));
  zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
  // When opening fails, the source still belongs to this function and has to be freed here.
  if (!archive) {
    zip_source_free(memory);
    const std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("BCF package: " + reason);
  }
  zip_source_keep(memory);  // read back after the archive is closed
  // The reason is read before zip_discard frees the archive. Discarding drops the archive's
  // reference to the memory source, and zip_source_free drops the one kept above. It throws in
  // every case, so the code after a call to it may assume success.
  auto fail = [&](const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    zip_source_free(memory);
    throw std::runtime_error("BCF package: " + what + ": " + reason);
  };
  std::tm local = run_time;
  local.tm_isdst = -1;
  const std::time_t mtime = std::mktime(&local);
  std::string folder;
  for (const PackagePart& part : parts) {
    const std::size_t slash = part.name.find('/');
    // Only the previous folder is remembered: two parts in a row under the same folder add one
    // folder entry. A name without a slash, such as bcf.version, adds none.
    if (slash != std::string::npos && part.name.compare(0, slash, folder) != 0) {
      folder = part.name.substr(0, slash);
      const zip_int64_t dir = zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8);
      if (dir < 0) fail(folder);
      if (mtime != static_cast<std::time_t>(-1)) zip_file_set_mtime(archive, static_cast<zip_uint64_t>(dir), mtime, 0);
    }
    // The final 0 leaves the bytes with the caller, and libzip reads them only when the archive is
    // closed, so parts must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
    if (!source) fail(part.name);
    const zip_int64_t index = zip_file_add(archive, part.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds.
      zip_source_free(source);
      fail(part.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Level 1 is the fastest deflate setting, which gives up some size for speed.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 1) < 0) fail(part.name);
    if (mtime != static_cast<std::time_t>(-1)) zip_file_set_mtime(archive, i, mtime, 0);
  }
  // The parts are compressed and written here. A failed close leaves the archive open, so fail can
  // still discard it.
  if (zip_close(archive) < 0) fail("closing");

  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  // The size may be used only when its valid bit is set, and the source must be open before it is
  // read.
  if (zip_source_stat(memory, &st) < 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(memory) < 0) {
    zip_source_free(memory);
    throw std::runtime_error("BCF package: the archive cannot be read back");
  }
  bytes.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t got = zip_source_read(memory, bytes.data(), st.size);
  zip_source_close(memory);
  zip_source_free(memory);
  // The result is checked after the source is closed and freed, so this throw has nothing left to
  // release.
  if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) throw std::runtime_error("BCF package: short read back");
  return bytes;
}

// True exactly when make_bcf_parts would return parts, so the two conditions must change together.
bool has_topics(const ErrorDict& error_dict) {
  for (const auto& [file_name, codes] : error_dict)
    if (!file_name.empty() && !codes.empty()) return true;
  return false;
}

std::optional<std::string> make_bcf_package(const ErrorDict& error_dict, const std::vector<ModelProblems>& files,
                                            const std::tm& run_time) {
  if (!has_topics(error_dict)) return std::nullopt;
  const std::vector<PackagePart> parts = make_bcf_parts(error_dict, files, run_time);
  return zip_package(parts, run_time);
}

}  // namespace velmora::bcf
