// The compact XML tree behind the J-LandXML reader: namespaces, attributes, document order,
// and hostile input refused with a clear failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "civil/civil_test_support.h"
#include "civil/japanese_encoding.h"
#include "civil/landxml_document.h"

namespace velmora::landxml {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each element here differs from a neighbour in one respect only: two c children in the default
// namespace, a third c in urn:b, and a c nested one level down. A lookup that ignores the
// namespace or the depth therefore returns the wrong count or the wrong n.
TEST(LandXmlDocumentTest, NamesNamespacesAndAttributes) {
  const Document d = Document::parse(
      "<?xml version=\"1.0\"?>\n"
      "<r xmlns=\"urn:a\" xmlns:b=\"urn:b\" k=\"1\" b:k=\"2\">"
      "<c n=\"x\"><c n=\"deep\"/></c><b:c n=\"y\"/><c n=\"z\">text</c><d/></r>");
  EXPECT_EQ(d.namespace_uri(d.root()), "urn:a");
  EXPECT_EQ(d.local_name(d.root()), "r");
  // Only the attribute without namespace answers to a plain name.
  EXPECT_EQ(d.attribute(d.root(), "k"), "1");
  // A missing attribute is nullopt, which stays distinct from an attribute that is present with an
  // empty value.
  EXPECT_EQ(d.attribute(d.root(), "missing"), std::nullopt);

  // Children come back in document order and from one level only, so the nested c with n="deep" is
  // left out, as is the b:c between the two matches. The size is asserted before cs[0] and cs[1]
  // are used, because a short result would make the indexing undefined.
  const auto cs = d.children(d.root(), "urn:a", "c");
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(d.attribute(cs[0], "n"), "x");
  EXPECT_EQ(d.attribute(cs[1], "n"), "z");
  EXPECT_EQ(d.children(d.root(), "urn:b", "c").size(), 1u);
  // An empty namespace stands for "no namespace", not for "any": the three c children are each in
  // a namespace, so none matches.
  EXPECT_TRUE(d.children(d.root(), "", "c").empty());
  EXPECT_TRUE(d.children(d.root(), "urn:a", "nothing").empty());

  // The start node is not a candidate for its own search. cs[0] is itself a c in urn:a, yet the
  // answer has to be the c inside it.
  const auto deep = d.first_descendant(cs[0], "urn:a", "c");
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(d.attribute(*deep, "n"), "deep");
  // The search stays inside the subtree.
  EXPECT_FALSE(d.first_descendant(cs[1], "urn:a", "d").has_value());
  EXPECT_TRUE(d.first_descendant(d.root(), "urn:a", "d").has_value());

  // Names looked up once answer as their texts do; a name the document never uses matches nothing.
  const auto ns = d.name_ref("urn:a");
  // name_ref gives an optional, and children and attribute take it as it is, so a caller need not
  // test it first. An empty one leads to an empty list or nullopt.
  EXPECT_EQ(d.children(d.root(), ns, d.name_ref("c")), cs);
  EXPECT_EQ(d.attribute(cs[1], d.name_ref("n")), "z");
  EXPECT_EQ(d.attribute(d.root(), d.name_ref("k")), "1");
  EXPECT_FALSE(d.name_ref("missing").has_value());
  EXPECT_EQ(d.attribute(d.root(), d.name_ref("missing")), std::nullopt);
  EXPECT_TRUE(d.children(d.root(), ns, d.name_ref("nothing")).empty());
  // An element name is no attribute of an element that only has an element of that name.
  EXPECT_EQ(d.attribute(d.root(), d.name_ref("c")), std::nullopt);
}

// A node's attributes run up to the next node's, a value up to the next value, and a node's
// next sibling follows its whole subtree.
TEST(LandXmlDocumentTest, AttributeRangesAndSiblingsFollowDocumentOrder) {
  const Document d = Document::parse(
      "<r a=\"1\"><s><s><s v=\"deep\"/></s><t/></s><u/><s v=\"\" w=\"2\"></s><s/><s w=\"last\" v=\"\"/></r>");
  // The first s contains another s and a t, so the step to the next sibling has to pass over that
  // whole subtree. Stepping to the next node instead would count the inner elements and give more
  // than four.
  const auto ss = d.children(d.root(), "", "s");
  ASSERT_EQ(ss.size(), 4u);
  EXPECT_EQ(d.attribute(d.root(), "a"), "1");
  EXPECT_EQ(d.attribute(d.root(), "v"), std::nullopt);
  // A descendant's attribute is not the element's own.
  EXPECT_EQ(d.attribute(ss[0], "v"), std::nullopt);
  EXPECT_EQ(d.children(ss[0], "", "s").size(), 1u);
  EXPECT_EQ(d.children(ss[0], "", "t").size(), 1u);
  EXPECT_EQ(d.children(d.root(), "", "u").size(), 1u);
  EXPECT_EQ(d.children(d.root(), "", "t").size(), 0u);
  // An empty value takes no characters, so its start and end coincide. It must still read as ""
  // and must not run on into the "2" of the attribute behind it.
  EXPECT_EQ(d.attribute(ss[1], "v"), "");
  EXPECT_EQ(d.attribute(ss[1], "w"), "2");
  // ss[2] has no attributes and stands directly before an element that has w. If its range did not
  // end where it begins, this lookup would find "last".
  EXPECT_EQ(d.attribute(ss[2], "w"), std::nullopt);
  // The last element has no following node to bound its attributes, and its final v no following
  // value, so these two lines cover the end of the stored data.
  EXPECT_EQ(d.attribute(ss[3], "w"), "last");
  EXPECT_EQ(d.attribute(ss[3], "v"), "");
  EXPECT_TRUE(d.children(ss[3], "", "s").empty());
}

TEST(LandXmlDocumentTest, AttributeValuesAreDecoded) {
  // The \n and \t are C++ escapes, so the parser sees a real line feed and a real tab inside c.
  // Each is turned into one space. The numeric references in b are the same ampersand written in
  // decimal and in hexadecimal.
  const Document d = Document::parse(
      "<r a=\"x&amp;y\" b=\"&#38;&#x26;&lt;&gt;&quot;&apos;\" c=\"line\nbreak\ttab\" e=\"\" f=\"&#x6570;\"/>");
  EXPECT_EQ(d.attribute(d.root(), "a"), "x&y");
  EXPECT_EQ(d.attribute(d.root(), "b"), "&&<>\"'");
  EXPECT_EQ(d.attribute(d.root(), "c"), "line break tab");  // attribute-value normalisation
  EXPECT_EQ(d.attribute(d.root(), "e"), "");
  EXPECT_EQ(d.attribute(d.root(), "f"), "数");
}

TEST(LandXmlDocumentTest, DeclaredEncodingIsHonoured) {
  // 数量 in Shift_JIS, EUC-JP and UTF-16LE (with its byte-order mark).
  const std::string sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r a=\"\x90\x94\x97\xca\"/>";
  const std::string euc = "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r a=\"\xbf\xf4\xce\xcc\"/>";
  std::string utf16 = "\xff\xfe";
  // Each ASCII character becomes two bytes, low byte first, the second being zero. The two
  // Japanese characters are added as raw bytes in the same order: 70 65 is U+6570 and cf 91 is
  // U+91CF. There is no declaration here, so only the byte-order mark tells the encoding.
  for (char c : std::string("<r a=\"")) utf16 += {c, '\0'};
  utf16 += "\x70\x65\xcf\x91";
  for (char c : std::string("\"/>")) utf16 += {c, '\0'};
  for (const std::string& bytes : {sjis, euc, utf16}) {
    const Document d = Document::parse(bytes);
    EXPECT_EQ(d.attribute(d.root(), "a"), "数量");
  }
}

TEST(LandXmlDocumentTest, JapaneseEncodingsReadAsWindowsAndBrowsersWriteThem) {
  // The expected texts are UTF-8. The ISO-2022-JP bytes for ① and 髙 are the EUC-JP ones with the
  // high bit cleared: ad a1 becomes 2d 21, and fc e2 becomes 7c 62. The three-byte EUC-JP sequence
  // that starts with 8f reads as 丂.
  struct Case {
    const char* encoding;
    std::string value_bytes;
    const char* expected;
  } cases[] = {
      // 0x5C and 0x7E are "\" and "~"; 髙 both as the IBM extension and as its NEC copy.
      {"Shift_JIS", "\\~\x87\x40\x87\x55\xfb\xfc\xee\xe0\xb1", "\\~①Ⅱ髙髙ｱ"},
      {"sjis", "\x81\x5f\x81\x60", "＼～"},
      {"EUC-JP", "\\~\xad\xa1\xfc\xe2\x8e\xb1\x8f\xb0\xa1", "\\~①髙ｱ丂"},
      // ASCII, JIS X 0208, half-width katakana, then the JIS Roman set with its yen and overline.
      {"ISO-2022-JP", "\\~\x1b$B\x2d\x21\x7c\x62\x1b(I\x31\x1b(J\\~\x1b(B", "\\~①髙ｱ¥‾"},
  };
  for (const auto& c : cases) {
    // The declaration is written with single quotes and with blanks around the equals sign, so the
    // encoding has to be found in that form too.
    const std::string bytes = std::string("<?xml version='1.0' encoding = '") + c.encoding + "'?><r a=\"" +
                              c.value_bytes + "\"/>";
    const Document d = Document::parse(bytes);
    EXPECT_EQ(d.attribute(d.root(), "a"), c.expected) << c.encoding;
  }
}

TEST(LandXmlDocumentTest, ACharacterAcrossTheReadChunksIsDecodedWhole) {
  // The document is handed to the parser in chunks of 64 KiB; put the character and the
  // escapes around it on every side of the first boundary.
  constexpr std::size_t BOUNDARY = 64 * 1024;
  const std::pair<const char*, std::string> encodings[] = {
      {"Shift_JIS", "\x87\x40"},
      {"EUC-JP", "\x8f\xb0\xa1"},
      {"ISO-2022-JP", "\x1b$B\x2d\x21\x1b(B"},
  };
  for (const auto& [encoding, character] : encodings) {
    const std::string head = std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?><r a=\"";
    // With Shift_JIS the head is 48 bytes and the character 2, so before runs from 65486 to 65488:
    // the character ends at the boundary, straddles it, then starts on it. The ISO-2022-JP
    // sequence has 8 bytes with its escapes and so gets 9 positions, some of them inside an
    // escape.
    for (std::size_t before = BOUNDARY - head.size() - character.size(); before <= BOUNDARY - head.size(); ++before) {
      const Document d = Document::parse(head + std::string(before, 'x') + character + "\"/>");
      // Only the EUC-JP sequence is three bytes long, so the size is enough to tell which
      // character to expect.
      const std::string expected = std::string(before, 'x') + (character.size() == 3 ? "丂" : "①");
      EXPECT_EQ(d.attribute(d.root(), "a"), expected) << encoding << " " << before;
    }
  }
}

TEST(LandXmlDocumentTest, EncodingLabelsOfTheJapaneseDecoding) {
  // Labels match without regard to case but as a whole: a leading blank or a longer name such as
  // Shift_JIS2004 gives nullopt. So does UTF-8, which needs no Japanese converter.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"Shift_JIS", "windows-31j"}, {"SHIFT_JIS", "windows-31j"}, {"shift-jis", "windows-31j"},
      {"SJIS", "windows-31j"},      {"MS_Kanji", "windows-31j"},  {"csShiftJIS", "windows-31j"},
      {"x-sjis", "windows-31j"},    {"Windows-31J", "windows-31j"}, {"MS932", "windows-31j"},
      {"EUC-JP", "EUC-JP"},         {"x-euc-jp", "EUC-JP"},       {"csEUCPkdFmtJapanese", "EUC-JP"},
      {"ISO-2022-JP", "ISO-2022-JP"}, {"csISO2022JP", "ISO-2022-JP"},
      {"UTF-8", std::nullopt},      {"ISO-8859-1", std::nullopt}, {"Shift_JIS2004", std::nullopt},
      {" Shift_JIS", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [label, converter] : cases) EXPECT_EQ(japanese_converter_name(label), converter) << label;
}

TEST(LandXmlDocumentTest, DeclarationScan) {
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    std::string head;
    // at_end says that no bytes follow head. The same unfinished text is then reported as
    // complete, since waiting for more could not change the answer.
    bool at_end;
    // complete means the scan has its answer, not that a declaration was found. A declaration that
    // stays open for 2000 blanks also counts as complete although at_end is false, so a caller
    // does not go on collecting bytes without limit.
    bool complete;
    std::optional<std::string> encoding;
  } cases[] = {
      {"double quotes", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>", false, true, "Shift_JIS"},
      {"single quotes, blanks", "<?xml version='1.0'\n encoding = 'EUC-JP' standalone='yes' ?>", false, true, "EUC-JP"},
      {"no encoding", "<?xml version=\"1.0\"?><r/>", false, true, none},
      {"no declaration", "<r/>", false, true, none},
      {"a processing instruction", "<?xml-stylesheet href=\"a\"?><r/>", false, true, none},
      {"the name inside another value", "<?xml version=\"encoding='SJIS'\"?>", false, true, none},
      {"byte-order mark first", "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"SJIS\"?>", false, true, none},
      {"unquoted value", "<?xml version=\"1.0\" encoding=SJIS?>", false, true, none},
      {"start still open", "<?xm", false, false, none},
      {"start at the end", "<?xm", true, true, none},
      {"declaration still open", "<?xml version=\"1.0\" enc", false, false, none},
      {"declaration cut by the end", "<?xml version=\"1.0\" enc", true, true, none},
      {"declaration that never ends", "<?xml " + std::string(2000, ' '), false, true, none},
  };
  for (const auto& c : cases) {
    const DeclarationScan scan = scan_xml_declaration(c.head, c.at_end);
    EXPECT_EQ(scan.complete, c.complete) << c.what;
    EXPECT_EQ(scan.encoding, c.encoding) << c.what;
  }
}

TEST(LandXmlDocumentTest, DecoderFindsBadBytesWhereverTheChunksEnd) {
  // ① 髙 then a lead byte with a trail that is no trail, at byte 4.
  const std::string bytes = "\x87\x40\xfb\xfc\x87\x20";
  const std::string_view good = std::string_view(bytes).substr(0, 4);
  // The cuts run from 0 to 4. At 1 and 3 a character is split, so the decoder has to keep the lead
  // byte from one call to the next. At 0 and 4 one of the two calls gets an empty piece.
  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    Utf8Decoder decoder("windows-31j");
    std::string out;
    decoder.decode(good.substr(0, cut), false, out);
    decoder.decode(good.substr(cut), false, out);
    EXPECT_EQ(out, "①髙") << cut;
    try {
      // The bad pair is at the start of this piece, yet the message must say 4: offsets count from
      // the beginning of the stream over all calls, not from the current one.
      decoder.decode(std::string_view(bytes).substr(4), true, out);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("byte offset 4")) << cut;
    }
  }
  Utf8Decoder truncated("windows-31j");
  std::string out;
  // The lone lead byte at the end is no error yet, because its trail could come with the next
  // call. Only the whole character before it is written out.
  truncated.decode("\x87\x40\x87", false, out);
  EXPECT_EQ(out, "①");
  // An empty last piece still matters: the flag for the end is what turns the byte held back into
  // an error.
  EXPECT_THROW(truncated.decode("", true, out), std::runtime_error);
  EXPECT_THROW(Utf8Decoder("no-such-encoding"), std::runtime_error);
}

TEST(LandXmlDocumentTest, BadInputFailsClearly) {
  struct Case {
    // message is only a part of the expected text. For the EUC-JP case it holds the position of
    // the bad pair: 39 bytes of declaration and 6 of <r a=" put it at offset 45. The entity cases
    // expect the declaration itself to be refused, whether the entity is internal, external or a
    // parameter entity.
    std::string what, bytes, message;
  } cases[] = {
      {"empty", "", "not well-formed"},
      {"unclosed", "<r><a></r>", "not well-formed"},
      {"two roots", "<r/><r/>", "not well-formed"},
      {"unbound prefix", "<r><x:a/></r>", "not well-formed"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"NO-SUCH\"?><r/>", "not well-formed"},
      {"declared UTF-8, Shift_JIS bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\x90\x94\"/>",
       "not well-formed"},
      {"bytes that are not Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r a=\"\xef\x32\"/>",
       "not well-formed"},
      {"undecodable bytes after the root", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>\xef\x32",
       "not well-formed"},
      {"bytes that are not EUC-JP", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r a=\"\xa1\x32\"/>",
       "at byte offset 45"},
      {"an escape ISO-2022-JP lacks", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r a=\"\x1b$(D\x22\x2f\"/>",
       "not well-formed"},
      {"a character cut by the end", "<?xml version=\"1.0\" encoding=\"SJIS\"?><r/>\x87", "ends inside a character"},
      {"undeclared entity", "<r a=\"&x;\"/>", "not well-formed"},
      {"internal entity", "<!DOCTYPE r [<!ENTITY x \"y\">]><r a=\"&x;\"/>", "declares the entity"},
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
       "declares the entity"},
      {"parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://example.invalid/x\"> %p;]><r/>",
       "declares the entity"},
  };
  for (const auto& c : cases) {
    try {
      Document::parse(c.bytes);
      // ADD_FAILURE does not throw, so a document that parses by mistake is recorded under its
      // name and the loop goes on to the next case.
      ADD_FAILURE() << c.what << ": parsed";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
  }
}

TEST(LandXmlDocumentTest, BillionLaughsStopsAtTheFirstDeclaration) {
  std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 30; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    // Each entity refers ten times to the one before it, so l1 would expand to 20 bytes, l2 to 200
    // and l30 to 2 followed by thirty zeros. The test can only finish if parsing stops before any
    // such expansion.
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  dtd += "]><r a=\"&l30;\">&l30;</r>";
  EXPECT_THROW(Document::parse(dtd), std::runtime_error);
}

TEST(LandXmlDocumentTest, NestingDepthIsBounded) {
  auto nested = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "<a>";
    for (std::size_t i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  // The root counts towards the depth: MAX_DEPTH nested elements, root included, still parse, and
  // one more fails.
  EXPECT_NO_THROW(Document::parse(nested(Document::MAX_DEPTH)));
  try {
    Document::parse(nested(Document::MAX_DEPTH + 1));
    ADD_FAILURE() << "parsed";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("nested deeper"));
  }
  // A depth far over the limit has to end in the same type of exception, not in an exhausted
  // stack.
  EXPECT_THROW(Document::parse(nested(200000)), std::runtime_error);
}

// Every variant reads as the parser reads it, the same tree or the same failure, and the
// scanner of common XML reads those it understands itself.
TEST(LandXmlDocumentTest, ScannedDocumentsReadAsParsed) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string root =
      "<LandXML xmlns=\"urn:l\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"urn:l l.xsd\" version=\"1.2\">";
  // Wraps a body in the declaration and a root that binds a default namespace and the xsi prefix,
  // so that most cases differ from a scannable document only in the body.
  const auto doc = [&](const std::string& body) { return head + root + body + "</LandXML>"; };
  struct Case {
    const char* what;
    std::string xml;
    // Whether the scanner is expected to read the document itself. False says nothing about
    // validity: a comment or CDATA is well-formed and is merely left to the parser, while a
    // mismatched end tag fails in both.
    bool scanned;
  };
  // The truncated case is cut at 60 bytes. The declaration line takes 39, so the text ends within
  // the root's xmlns value, before its closing quote, and P is never reached.
  const std::vector<Case> cases = {
      {"elements, attributes, text",
       doc("<Project name=\"工事\"><Feature><Property label=\"a\" value=\"1\"/></Feature></Project>"
           "<CrossSectPnt code=\"p\">0.0 1.0</CrossSectPnt>"),
       true},
      {"references in values",
       doc("<P v=\"a&amp;b&lt;&gt;&quot;&apos;\" w='&#x5DE5;&#20107;&#38;#38;' x=\"&amp;#38;\"/>"), true},
      {"no declaration, no namespace", "<r a=\"1\"><c/></r>", true},
      {"blanks and line ends between attributes", doc("<P\n a = \"1\"\r\n\tb='2' />"), true},
      {"a prefixed attribute", doc("<P xsi:type=\"t\" type=\"u\"/>"), true},
      {"a prefixed element", doc("<xsi:P/>"), false},
      {"a namespace declared below the root", doc("<P xmlns=\"urn:m\"><Q/></P>"), false},
      {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r n=\"\x8D\x48\"/>", false},
      {"a document type with an entity", "<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&e;\"/>", false},
      {"a comment", doc("<!-- c --><P/>"), false},
      {"CDATA", doc("<P><![CDATA[x]]></P>"), false},
      {"a line end in a value", doc("<P a=\"1\n2\"/>"), false},
      {"an undefined entity", doc("<P a=\"&nbsp;\"/>"), false},
      {"mismatched end tag", doc("<P></Q>"), false},
      {"truncated", doc("<P a=\"1\"/>").substr(0, 60), false},
      {"bytes that are not UTF-8", doc("<P a=\"\xFF\"/>"), false},
      {"an attribute twice", doc("<P a=\"1\" a=\"2\"/>"), false},
      {"an undeclared prefix", doc("<P q:a=\"1\"/>"), false},
      {"a namespace name that is no URI", "<r xmlns=\"urn:l\" xmlns:q=\"a b\"><P q:a=\"1\"/></r>", false},
      {"nothing", "", false},
      {"text after the root", doc("") + "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Document> scanned_document, parsed_document;
    std::string scanned_error, parsed_error;
    bool scanned = false;
    try {
      // The second argument lets the scanner try first, and the third receives whether its result
      // was used. The call below switches the scanner off, which gives the parser's own answer to
      // compare with.
      scanned_document = Document::parse(c.xml, true, &scanned);
    } catch (const std::exception& e) {
      scanned_error = e.what();
    }
    try {
      parsed_document = Document::parse(c.xml, false, nullptr);
    } catch (const std::exception& e) {
      parsed_error = e.what();
    }
    // The messages must be identical, not just both present, so a document the scanner gives up on
    // has to fail with the parser's own words. Two empty strings mean that both calls succeeded.
    EXPECT_EQ(scanned_error, parsed_error);
    EXPECT_EQ(scanned_document.has_value(), parsed_document.has_value());
    // The guard keeps an empty optional from being dereferenced. If only one side has a document,
    // the line above has already reported it.
    if (scanned_document && parsed_document) EXPECT_TRUE(*scanned_document == *parsed_document);
    EXPECT_EQ(scanned, c.scanned);
  }
  // What the values read as, beside their agreeing with the parser.
  const Document d = Document::parse(doc("<P v=\"a&amp;b&lt;\" w='&#x5DE5;&#38;#38;'/>"));
  const auto p = d.children(d.root(), "urn:l", "P");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(d.attribute(p[0], "v"), "a&b<");
  // A reference is replaced once and the result is not read again: &#38; gives an ampersand, and
  // the #38; behind it stays plain text instead of forming a second reference.
  EXPECT_EQ(d.attribute(p[0], "w"), "工&#38;");
}

TEST(LandXmlDocumentTest, ReadFileMatchesParse) {
  civil_test::TempFolder dir;
  const auto path = civil_test::write_bytes(dir / "a.xml", "<r xmlns=\"urn:a\"><c n=\"1\"/></r>");
  const Document d = Document::read_file(path);
  EXPECT_EQ(d.element_count(), 2u);
  // Nodes are numbered in document order from the root at 0, so the single c is 1.
  EXPECT_THAT(d.children(d.root(), "urn:a", "c"), ElementsAre(1u));
  EXPECT_THROW(Document::read_file(dir / "missing.xml"), std::runtime_error);
  // One the scanner leaves is read again by the parser from the start.
  const auto commented = civil_test::write_bytes(dir / "b.xml", "<r xmlns=\"urn:a\"><c n=\"1\"/><!-- x --><c/></r>");
  // The comment between the two c elements takes no number, so they are 1 and 2. Elements kept
  // from an abandoned scan would shift these numbers or add to the list.
  EXPECT_THAT(Document::read_file(commented).children(0, "urn:a", "c"), ElementsAre(1u, 2u));
}

}  // namespace
}  // namespace velmora::landxml
