#pragma once
// The run record made from what a run holds when its files are written.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compare/run_record.h"
#include "ifc/aggregate/create_data.h"
#include "ifc/rows.h"
#include "ifc/step/model.h"
#include "shared/findings.h"
#include "shared/vocabulary.h"
#include "table/table.h"

namespace velmora::compare {

// The facts of the run every record starts with.
RunRecord record_header(const std::string& model_type, const std::string& code_version, const std::tm& run_time,
                        bool had_problems);

// The GlobalId of the model's one IfcProject as written; empty when there is none or several.
std::string project_guid_of(const ifc::Model& model);

// The totals of the quantity rows a run with problems read: the rows with a work item, answers
// and a number, summed as a clean run sums them. Nothing when no row can be totalled. The rows
// are the run's, no longer needed: the others are dropped from them rather than copied.
std::optional<ifc::XmlTable> totals_of_read_rows(const Table& df_cwts, std::vector<ifc::QuantityRow>&& rows);

struct IfcFileIdentity {
  std::string name;
  std::string project_guid;
};

// An IFC run's record without its objects: its files in order, each with its findings
// (ifc_record_findings), and the work items from the totals. The objects stay in the rows, where
// the record is written (ifc_record_pieces) and compared (IfcObjects) from.
void fill_ifc_record(RunRecord& record, const std::vector<IfcFileIdentity>& files, const Findings& findings,
                     const ifc::XmlTable* totals);

// The objects of a record's files in the run's rows: each row with a GlobalId, in row order,
// viewed where the row keeps its values.
class IfcObjects final : public RunObjects {
 public:
  IfcObjects(const RunRecord& record, const std::vector<ifc::ObjectRow>& rows);
  void each(std::size_t file, const std::function<void(const ObjectFields&)>& take) const override;

 private:
  static constexpr std::uint32_t NONE = UINT32_MAX;
  const std::vector<ifc::ObjectRow>& rows_;
  std::vector<std::uint32_t> file_of_;  // per row: its file in the record, NONE for no object
};

// The record's text with the objects read from the rows.
std::vector<std::string> ifc_record_pieces(const RunRecord& frame, const std::vector<ifc::ObjectRow>& rows);

// A civil run of one file: its findings per row of the check sheet and the work items summed
// from the rows with a readable length or area. The code data gives the units.
void fill_civil_record(RunRecord& record, const std::string& file_name, const std::vector<DfCivil>& rows,
                       const Findings& findings, const Table& df_cwts);

}  // namespace velmora::compare
