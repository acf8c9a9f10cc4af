#pragma once
// The model processor for IFC files: opens and checks a file, normalises its code and
// quantity properties, walks its objects and reads their quantity property sets in the v1.3
// or v0.2 layout into object rows and quantity rows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ifc/codedata_index.h"
#include "ifc/foreign_objects.h"
#include "ifc/index_reading.h"
#include "ifc/placement.h"
#include "ifc/rows.h"
#include "ifc/step/model.h"
#include "processor/file_processor.h"

namespace velmora::ifc {

// (question name, answer name, condition text)
using SpecTriple = std::tuple<std::string, std::string, std::string>;

class IfcFileProcessor : public FileProcessor {
 public:
  using FileProcessor::FileProcessor;

  // Checks the path and opens the model; records the code, then throws IfcReadError
  // (ED1000-1, ED1001-1, ED1001-2, ED2000-1) or InvalidIfcError (ED3000-1, ED3000-2, ED3001-1).
  // A malformed value the file cannot be read without (a relation, a set's name; not a
  // property's value, which its checks refuse) makes the file unreadable, here or in convert:
  // ED3000-1 at the instance and the value as written, the file's rows and problems dropped.
  std::unique_ptr<Model> open_file();
  // Appends one object row and one quantity row per object (none or the object row only for
  // some codes); returns (the project's LongName, the applicable date YYYYMM_NN or "").
  // Throws IfcPropertySetError (ED3100-1, ED3100-2) after recording it. Objects are worked on
  // by several threads; rows and problems come out in object order all the same.
  std::pair<std::optional<std::string>, std::string> convert(Model& model, std::vector<ObjectRow>& object_rows,
                                                             std::vector<QuantityRow>& quantity_rows,
                                                             const std::string& code_version);

  // Removes ASCII spaces from code properties and renames 数量-prefixed properties to 数量.
  // A model this processor opened has its changes worked out while it was indexed.
  Model& _preprocess(Model& model);
  // Records a finding of the code under the file's name: at the object being converted (when
  // located, the log names the object as the place), with the property where known.
  void handle_error(std::string_view code, std::string_view property = {}, bool located = false);

  // Set readers; they fill the two rows in place. The set's Name, when the caller has read it
  // already, is given.
  void make_property_data_for_MVDv13(ObjectRow& row, const Model& model, EntityId pset, QuantityRow& quantity_row,
                                     const std::string* set_name = nullptr);
  void make_property_data_for_MVDv02(ObjectRow& row, const Model& model, EntityId pset, QuantityRow& quantity_row,
                                     const std::string* set_name = nullptr);
  std::optional<SpecTriple> make_spec_for_MVDv13(const std::optional<std::string>& answer_code,
                                                 const std::optional<std::string>& value_text,
                                                 const QuantityRow& quantity_row);
  std::string make_spec_for_MVDv02(const std::string& question_answer, const QuantityRow& quantity_row);

  // Instances of entities the schema does not know that a quantity set is related to but that
  // cannot be read as objects, in file order; convert leaves them out.
  const std::vector<UnreadableObject>& unreadable_objects() const { return unreadable_objects_; }
  // The placement origin of every object convert records a finding for is read while its part
  // of the file is at hand (FoundObject::origin): the BCF package places them without reading
  // the file again. None when the project names no length unit, or when reading is turned off.
  // On by default; off only to measure what reading them costs.
  void set_reads_problem_origins(bool on) { reads_problem_origins_ = on; }

  // The last component of the input path, extension included.
  std::string file_name() const;
  // Threads that convert (0: one per processor core) and objects per piece of work.
  void set_parallelism(unsigned threads, std::size_t chunk_size);

 private:
  const CodedataIndex& index();
  std::pair<std::optional<std::string>, std::string> convert_objects(Model& model, std::vector<ObjectRow>& object_rows,
                                                                     std::vector<QuantityRow>& quantity_rows,
                                                                     const std::string& code_version);
  // Records the file as one the reader cannot read, at the malformed value, and throws.
  [[noreturn]] void unreadable_file(const MalformedValueError& failure);

  struct ConvertMemo;
  struct ConvertWorker;
  struct ConvertChunk;
  static constexpr std::uint8_t MADE_OBJECT_ROW = 1, MADE_QUANTITY_ROW = 2;
  // Fills the object's rows in place; tells which of them it made.
  std::uint8_t convert_object(const Model& model, EntityId object, std::uint32_t position, ConvertWorker& worker,
                              ConvertChunk& chunk, ObjectRow& object_row, QuantityRow& quantity_row,
                              const std::string& code_version);
  // The set's answers (規格) and conditions (処理_規格) into the row, lists alike shared.
  void share_answer_lists(QuantityRow& quantity_row, std::vector<std::string>&& question_answers,
                          std::vector<std::string>&& conditions);
  // The file's place in the findings.
  std::uint32_t file_index();
  // A value of the object being converted that the estimation XML cannot carry.
  void flag_unwritable(std::string_view column, const std::string& text);

  // The object being converted: its findings go to one FoundObject, made at the first.
  struct CurrentObject {
    EntityId instance = 0;
    std::optional<std::string_view> guid;
    std::string_view entity;
    std::uint32_t position = 0;  // in the file's walk
    std::uint32_t object = NO_INDEX;
  };

  // What was read of the properties and sets while the model was indexed, and that model.
  std::shared_ptr<const IndexReading> index_reading_;
  const Model* indexed_model_ = nullptr;
  std::shared_ptr<const CodedataIndex> index_;
  ConvertMemo* memo_ = nullptr;  // set while convert runs
  std::vector<UnreadableObject> unreadable_objects_;
  bool reads_problem_origins_ = true;
  std::optional<CurrentObject> current_;  // set while convert_object runs
  std::uint32_t file_index_ = NO_INDEX;
  unsigned threads_ = 0;
  std::size_t chunk_size_ = 2048;
};

}  // namespace velmora::ifc
