// libFuzzer target for the J-LandXML processor. The first byte chooses the declaration put in
// front of the rest: none, UTF-8 or Shift_JIS (the two encodings real files use), or the bytes
// as they are (a declaration of their own, or none).
#include "civil/xml_file_processor.h"
#include "fuzz_support.h"
#include "fuzz_civil.h"
#include "shared/errors.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velmora::fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  static constexpr std::string_view DECLARATIONS[] = {
      "", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"};
  std::string text;
  if (data[0] < 3) text = DECLARATIONS[data[0]];
  text += fuzz::as_text(data + 1, size - 1);
  const auto path = fuzz::write_input("model.xml", text);
  fuzz::run_civil<XmlFileProcessor, JLandXMLError>(path);
  return 0;
}
