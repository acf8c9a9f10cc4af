/*
 * Rewrites the topics of a new BCF package so that they continue those of an earlier run.
 * TopicClosing::read loads the earlier package and compares the finding codes of paired files,
 * which yields a map from this run's topic GUIDs to earlier ones and a list of topics to close.
 * parts then applies both: folders are renamed first, viewpoint GUIDs settled next, and closed
 * topics appended last. The viewpoint step looks parts up by their earlier folder names, so it
 * depends on the renaming. A missing or unreadable earlier package leaves this run's parts
 * unchanged.
 */
#include "compare/bcf_closing.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <memory>
#include <set>
#include <stdexcept>

#include "bcf/name_uuid.h"
#include "shared/platform.h"

namespace velmora::compare {

namespace {

// The namespace of the identities of revised viewpoints.
const bcf::UuidBytes& revision_namespace() {
  // Keep this value fixed: uuid_v5 derives the GUID of a revised viewpoint from it, so another
  // value would give the same content another GUID.
  static const bcf::UuidBytes ns = bcf::uuid_bytes("8d1f4a62-27c3-4b9e-9a05-c6e3b17f2d48");
  return ns;
}

std::string folder_of(const std::string& part_name) {
  const std::size_t slash = part_name.find('/');
  return slash == std::string::npos ? "" : part_name.substr(0, slash);
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. An empty search text would match everywhere and never end, hence the early
// return.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The Guid attribute of a viewpoint's root element.
std::string viewpoint_guid_in(const std::string& bcfv) {
  // Matches only this exact spelling, with Guid as the first attribute and in double quotes.
  // Anything else yields an empty text, and parts then leaves that viewpoint's GUID alone.
  const std::string key = "<VisualizationInfo Guid=\"";
  const std::size_t at = bcfv.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = bcfv.find('"', at + key.size());
  return end == std::string::npos ? "" : bcfv.substr(at + key.size(), end - at - key.size());
}

const bcf::PackagePart* find_part(const std::vector<bcf::PackagePart>& parts, const std::string& name) {
  for (const bcf::PackagePart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::set<std::string> codes_of(const RecordedFile* file) {
  std::set<std::string> codes;
  if (file)
    for (const Finding& f : file->findings) codes.insert(f.code);
  return codes;
}

const RecordedFile* file_named(const RunRecord& record, const std::string& name) {
  for (const RecordedFile& f : record.files)
    if (f.name == name) return &f;
  return nullptr;
}

xmlNodePtr child_named(xmlNodePtr parent, const char* name) {
  for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return c;
  return nullptr;
}

}  // namespace

std::vector<bcf::PackagePart> read_package_parts(const std::filesystem::path& path) {
  std::vector<bcf::PackagePart> parts;
  std::string bytes;
  try {
    bytes = read_file_bytes(path);
  } catch (const std::runtime_error&) {
    return parts;
  }
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer owned by bytes, which must therefore live until the archive is closed.
  // A successful open passes the source to the archive; after a failed one it is freed here.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return parts;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return parts;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      continue;
    std::string name = st.name;
    if (name.empty() || name.back() == '/') continue;  // folder entries
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!file) continue;
    std::string body(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_fread(file, body.data(), st.size);
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) continue;
    parts.push_back({std::move(name), std::move(body)});
  }
  zip_close(archive);  // frees the source
  return parts;
}

std::string closed_markup(const std::string& markup, const std::string& modified_date) {
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadMemory(markup.data(), static_cast<int>(markup.size()), "markup.bcf", "UTF-8",
                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      xmlFreeDoc);
  if (!doc) throw std::runtime_error("a topic of the earlier package does not parse");
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  xmlNodePtr topic = child_named(root, "Topic");
  if (!topic) throw std::runtime_error("a topic of the earlier package has no Topic element");
  xmlSetProp(topic, BAD_CAST "TopicStatus", BAD_CAST "Closed");
  // The earlier values are taken out first; otherwise a topic that was already modified once would
  // carry both elements twice.
  for (const char* name : {"ModifiedDate", "ModifiedAuthor"})
    if (xmlNodePtr old = child_named(topic, name)) {
      xmlUnlinkNode(old);
      xmlFreeNode(old);
    }
  // The format orders ModifiedDate and ModifiedAuthor right after CreationAuthor.
  xmlNodePtr after = child_named(topic, "CreationAuthor");
  xmlNodePtr date = xmlNewDocNode(doc.get(), topic->ns, BAD_CAST "ModifiedDate", BAD_CAST modified_date.c_str());
  xmlNodePtr author = xmlNewDocNode(doc.get(), topic->ns, BAD_CAST "ModifiedAuthor", BAD_CAST "Velmora");
  if (after) {
    xmlAddNextSibling(after, date);
    xmlAddNextSibling(date, author);
  } else {
    xmlAddChild(topic, date);
    xmlAddChild(topic, author);
  }
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc.get(), &out, &size, "UTF-8", 1);
  std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size));
  xmlFree(out);
  return text;
}

TopicClosing TopicClosing::read(const std::filesystem::path& earlier_folder, const RunRecord& earlier,
                                const RunRecord& now, const std::vector<FilePairing>& pairs) {
  TopicClosing closing;
  closing.earlier_parts_ = read_package_parts(earlier_folder / path_from_utf8("result.bcf"));
  if (closing.earlier_parts_.empty()) return closing;
  std::set<std::string> to_close;
  for (const FilePairing& pair : pairs) {
    // A file present in only one run has no counterpart to compare, so its topics are neither
    // closed nor given an earlier GUID.
    if (pair.earlier.empty() || pair.now.empty()) continue;
    const RecordedFile* before = file_named(earlier, pair.earlier);
    const RecordedFile* after = file_named(now, pair.now);
    if (!before || !after) continue;
    const std::set<std::string> was = codes_of(before), is = codes_of(after);
    for (const std::string& code : is) {
      const std::string mine = bcf::topic_guid(after->project_guid, after->name, code);
      const std::string theirs = bcf::topic_guid(before->project_guid, before->name, code);
      // The GUID is made from project, file name and code, so renaming a.ifc to b.ifc changes it
      // for the same problem. Only a code found in both runs is mapped; a new code keeps its own
      // GUID.
      if (mine != theirs && was.contains(code)) closing.renamed_[mine] = theirs;
    }
    for (const std::string& code : was)
      if (!is.contains(code)) to_close.insert(bcf::topic_guid(before->project_guid, before->name, code));
  }
  // Walking the parts, not the set, keeps the earlier package's order and leaves out GUIDs that
  // have no markup there.
  for (const bcf::PackagePart& part : closing.earlier_parts_) {
    const std::string folder = folder_of(part.name);
    if (part.name == folder + "/markup.bcf" && to_close.contains(folder)) closing.closing_.push_back(folder);
  }
  return closing;
}

std::vector<bcf::PackagePart> TopicClosing::parts(std::vector<bcf::PackagePart> now_parts,
                                                  const std::tm& run_time) const {
  // This run's topics under the earlier identities.
  for (bcf::PackagePart& part : now_parts) {
    const std::string folder = folder_of(part.name);
    auto it = renamed_.find(folder);
    if (it == renamed_.end()) continue;
    // With A mapped to B, "A/markup.bcf" becomes "B/markup.bcf"; replace_all then changes A to B
    // inside the content so that the two agree.
    part.name = it->second + part.name.substr(folder.size());
    replace_all(part.bytes, it->first, it->second);
  }
  // A viewpoint keeps the earlier GUID only while nothing else in it changed.
  for (bcf::PackagePart& viewpoint : now_parts) {
    const std::string folder = folder_of(viewpoint.name);
    if (viewpoint.name != folder + "/viewpoint.bcfv") continue;
    const bcf::PackagePart* before = find_part(earlier_parts_, viewpoint.name);
    if (!before) continue;
    const std::string mine = viewpoint_guid_in(viewpoint.bytes), theirs = viewpoint_guid_in(before->bytes);
    if (mine.empty() || theirs.empty()) continue;
    // The earlier GUID is put in before comparing, since differing GUIDs alone would make the two
    // texts unequal.
    std::string as_theirs = viewpoint.bytes;
    replace_all(as_theirs, mine, theirs);
    // Changed content gets a GUID derived from the earlier GUID and a hash of the content, so the
    // same inputs give the same result again. The loop below rewrites every part of the folder,
    // which keeps mentions of the viewpoint in the markup in step.
    const std::string chosen =
        as_theirs == before->bytes ? theirs
                                   : bcf::uuid_v5(revision_namespace(), theirs + "/" + bcf::sha1_hex(viewpoint.bytes));
    for (bcf::PackagePart& part : now_parts)
      if (folder_of(part.name) == folder) replace_all(part.bytes, mine, chosen);
  }
  // The closed topics, with whatever else their folders hold.
  const std::string modified = bcf::run_date_time(run_time);
  for (const std::string& guid : closing_) {
    for (const bcf::PackagePart& part : earlier_parts_) {
      if (folder_of(part.name) != guid) continue;
      if (part.name == guid + "/markup.bcf") now_parts.push_back({part.name, closed_markup(part.bytes, modified)});
      else now_parts.push_back(part);
    }
  }
  // When this run brings no parts of its own, the list starts with a closed topic and has no
  // version part, so the earlier package's copy is put in front.
  if (!now_parts.empty() && now_parts.front().name != "bcf.version")
    if (const bcf::PackagePart* version = find_part(earlier_parts_, "bcf.version"))
      now_parts.insert(now_parts.begin(), *version);
  return now_parts;
}

std::string TopicClosing::package(std::vector<bcf::PackagePart> now_parts, const std::tm& run_time) const {
  return bcf::zip_package(parts(std::move(now_parts), run_time), run_time);
}

}  // namespace velmora::compare
