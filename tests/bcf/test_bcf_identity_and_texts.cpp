// The package's building blocks: SHA-1 and name-based UUIDs, the texts and dates XML can
// carry, and the camera that looks at a topic's objects.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "bcf/bcf_package.h"
#include "bcf/name_uuid.h"
#include "shared/error_catalogue.h"

namespace velmora::bcf {
namespace {

struct Sha1Case {
  std::string input;
  const char* digest;
};

TEST(Sha1, GivesTheKnownDigests) {
  const Sha1Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      // 55 and 64 bytes: the padding fills a block exactly, or needs a block of its own.
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Sha1Case& c : cases) EXPECT_EQ(sha1_hex(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(NameUuid, GivesTheKnownVersion5Uuid) {
  // The name www.example.com in the DNS namespace.
  const UuidBytes dns = uuid_bytes("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(uuid_v5(dns, "www.example.com"), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_NE(uuid_v5(dns, "www.example.org"), uuid_v5(dns, "www.example.com"));
}

TEST(NameUuid, RefusesTextsThatAreNoUuid) {
  for (const char* text : {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810+9dad-11d1-80b4-00c04fd430c8",
                           "6ba7b810-9dad-11d1-80b4-00c04fd430cg"})
    EXPECT_THROW(uuid_bytes(text), std::invalid_argument) << text;
}

TEST(TopicIdentity, DependsOnProjectFileAndCodeOnly) {
  const std::string t = topic_guid("2$nHf3eKRs3p0mTYzpiVOX", "a.ifc", "ED3701-3");
  EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << t;
  EXPECT_EQ(t, topic_guid("2$nHf3eKRs3p0mTYzpiVOX", "a.ifc", "ED3701-3"));
  EXPECT_NE(t, topic_guid("2$nHf3eKRs3p0mTYzpiVOY", "a.ifc", "ED3701-3"));
  EXPECT_NE(t, topic_guid("2$nHf3eKRs3p0mTYzpiVOX", "b.ifc", "ED3701-3"));
  EXPECT_NE(t, topic_guid("2$nHf3eKRs3p0mTYzpiVOX", "a.ifc", "ED3701-2"));
  EXPECT_NE(t, viewpoint_guid("2$nHf3eKRs3p0mTYzpiVOX", "a.ifc", "ED3701-3"));
}

struct TextCase {
  std::string in;
  std::string out;
};

// A markup part byte for byte: its layout, and the replacing policy of the one XML writer for
// a file name holding characters XML 1.0 cannot carry (U+0001, U+FFFE, a byte that is no
// UTF-8): each is U+FFFD, none is dropped.
TEST(MarkupPart, ByteExactWithTextsXmlCannotCarryReplaced) {
  const std::string file = "bad\x01name\xEF\xBF\xBE\xFF&.ifc";
  const std::string project = "2$nHf3eKRs3p0mTYzpiVOX";
  ErrorDict dict;
  add_to_error_dict(dict, "ED3100-2", file);
  ModelProblems problems;
  problems.file_name = file;
  problems.project_guid = project;
  problems.time_stamp = "2025-04-01T09:30:00";
  problems.codes["ED3100-2"];
  std::tm run_time{};
  run_time.tm_year = 2025 - 1900;
  run_time.tm_mon = 5;
  run_time.tm_mday = 11;
  run_time.tm_hour = 10;
  const std::vector<PackagePart> parts = make_bcf_parts(dict, {problems}, run_time);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "bcf.version");
  EXPECT_EQ(parts[0].bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Version VersionId=\"2.1\">\n"
            "  <DetailedVersion>2.1</DetailedVersion>\n"
            "</Version>\n");
  const std::string guid = topic_guid(project, file, "ED3100-2");
  const std::string message = error_code_data("ED3100-2").message;
  EXPECT_EQ(parts[1].name, guid + "/markup.bcf");
  EXPECT_EQ(parts[1].bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Markup>\n"
            "  <Header>\n"
            "    <File IfcProject=\"2$nHf3eKRs3p0mTYzpiVOX\" isExternal=\"true\">\n"
            "      <Filename>bad\xEF\xBF\xBDname\xEF\xBF\xBD\xEF\xBF\xBD&amp;.ifc</Filename>\n"
            "      <Date>2025-04-01T09:30:00</Date>\n"
            "    </File>\n"
            "  </Header>\n"
            "  <Topic Guid=\"" + guid + "\" TopicType=\"Error\" TopicStatus=\"Open\">\n"
            "    <Title>[ED3100-2] IFCファイルに、異なるバージョンの数量データが混在しています。</Title>\n"
            "    <Index>1</Index>\n"
            "    <Labels>ED3100-2</Labels>\n"
            "    <CreationDate>" + run_date_time(run_time) + "</CreationDate>\n"
            "    <CreationAuthor>Velmora</CreationAuthor>\n"
            "    <Description>" + message + "</Description>\n"
            "  </Topic>\n"
            "</Markup>\n");
}

TEST(XmlDateTime, TakesOnlyTimeStampsThatAreDateTimes) {
  const TextCase kept[] = {{"2025-04-01T00:00:00", ""}, {"2024-02-29T23:59:59", ""},
                           {"2025-04-01T10:00:00Z", ""}, {"2025-04-01T10:00:00+09:00", ""},
                           {"2025-04-01T10:00:00.125-05:30", ""}};
  for (const TextCase& c : kept) EXPECT_EQ(xml_date_time(c.in), c.in);
  for (const char* text : {"", "2025-04-01", "2025-4-1T00:00:00", "2025-04-01 00:00:00", "2025-13-01T00:00:00",
                           "2023-02-29T00:00:00", "2025-04-31T00:00:00", "2025-04-01T24:00:00",
                           "2025-04-01T00:00:00+9", "2025-04-01T00:00:00.", "2025-04-01T00:00:00 ", "0000-01-01T00:00:00",
                           "2025-04-01T00:00:00+15:00"})
    EXPECT_EQ(xml_date_time(text), std::nullopt) << text;
}

TEST(RunDateTime, IsTheRunTimeWithAnOffset) {
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 11;
  t.tm_hour = 10;
  t.tm_min = 15;
  t.tm_sec = 30;
  const std::string text = run_date_time(t);
  EXPECT_TRUE(std::regex_match(text, std::regex("2025-06-11T10:15:30[+-](0\\d|1[0-4]):[0-5]\\d"))) << text;
  EXPECT_EQ(xml_date_time(text), text);
}

double length(const Point& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }
double dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

TEST(Camera, LooksAtTheCentreOfThePointsFromOutsideTheirExtent) {
  EXPECT_EQ(camera_looking_at({}), std::nullopt);
  struct Case {
    std::vector<Point> points;
    Point centre;
    double min_distance;  // the camera is at least this far from the centre
  };
  const Case cases[] = {
      {{{10, 20, 3}}, {10, 20, 3}, 3.0},                               // one object: a few metres away
      {{{10, 20, 3}, {10.1, 20, 3}}, {10.05, 20, 3}, 3.0},            // nearly one place
      {{{0, 0, 0}, {100, 0, 0}, {0, 60, 0}, {100, 60, 12}}, {50, 30, 6}, 59.0},  // a site: outside its extent
  };
  for (const Case& c : cases) {
    const std::optional<Camera> camera = camera_looking_at(c.points);
    ASSERT_TRUE(camera);
    EXPECT_NEAR(length(camera->direction), 1.0, 1e-12);
    EXPECT_NEAR(length(camera->up), 1.0, 1e-12);
    EXPECT_NEAR(dot(camera->direction, camera->up), 0.0, 1e-12);
    EXPECT_GT(camera->up.z, 0);     // the model stands upright
    EXPECT_LT(camera->direction.z, 0);  // looking down at it
    EXPECT_GE(camera->field_of_view, 45);
    EXPECT_LE(camera->field_of_view, 60);
    const Point to_centre = minus(c.centre, camera->viewpoint);
    const double distance = length(to_centre);
    EXPECT_GE(distance, c.min_distance);
    EXPECT_LT(distance, 250.0);
    // The centre lies straight ahead.
    EXPECT_NEAR(dot(to_centre, camera->direction), distance, 1e-9 * distance);
  }
  // Origins so far apart that the camera's place is beyond a double: no camera, rather than
  // numbers the file cannot hold.
  EXPECT_EQ(camera_looking_at({{-1e300, 0, 0}, {1e300, 0, 0}}), std::nullopt);
  EXPECT_EQ(camera_looking_at({{1.7e308, 0, 0}}), std::nullopt);
}

// The field of view is the horizontal angle of a 16:9 view: every origin the camera is given
// lies in front of it and within both angles, also where the extent is tall or deep rather
// than wide.
TEST(Camera, KeepsEveryOriginInsideTheView) {
  const double pi = std::acos(-1.0);
  const std::vector<std::vector<Point>> cases = {
      {{0, 0, 0}, {0, 0, 100}},                                  // a tall pier
      {{0, 0, 0}, {100, 100, 0}},                                // along the view, flat
      {{0, 0, 0}, {100, -100, 0}},                               // across the view, flat
      {{0, 0, 0}, {100, 0, 0}, {0, 60, 0}, {100, 60, 12}},       // a site
      {{5, 5, 5}},                                               // one object
      {{-300, 20, 0}, {400, 20, 0}, {50, 20, 80}, {50, 25, -40}},  // a bridge and its footings
  };
  for (const std::vector<Point>& points : cases) {
    const std::optional<Camera> camera = camera_looking_at(points);
    ASSERT_TRUE(camera);
    const Point right{camera->direction.y * camera->up.z - camera->direction.z * camera->up.y,
                      camera->direction.z * camera->up.x - camera->direction.x * camera->up.z,
                      camera->direction.x * camera->up.y - camera->direction.y * camera->up.x};
    const double tan_h = std::tan(camera->field_of_view / 2 * pi / 180);
    const double tan_v = tan_h * 9 / 16;
    for (const Point& p : points) {
      SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.z));
      const Point d = minus(p, camera->viewpoint);
      const double ahead = dot(d, camera->direction);
      ASSERT_GT(ahead, 0);
      EXPECT_LE(std::abs(dot(d, right)) / ahead, tan_h);
      EXPECT_LE(std::abs(dot(d, camera->up)) / ahead, tan_v);
    }
  }
  EXPECT_NEAR(vertical_half_angle(), std::atan(std::tan(pi / 6) * 9 / 16), 1e-15);
}

}  // namespace
}  // namespace velmora::bcf
