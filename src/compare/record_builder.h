#pragma once
// The run record made from what a run holds when its files are written.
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
// and a number, summed as a clean run sums them. Nothing when no row can be totalled.
std::optional<ifc::XmlTable> totals_of_read_rows(const Table& df_cwts, const std::vector<ifc::QuantityRow>& rows);

struct IfcFileIdentity {
  std::string name;
  std::string project_guid;
};

// An IFC run: its files in order, each with the objects of its rows (those with a GlobalId) and
// its findings (ifc_record_findings); the work items from the totals.
void fill_ifc_record(RunRecord& record, const std::vector<IfcFileIdentity>& files,
                     const std::vector<ifc::ObjectRow>& rows, const Findings& findings, const ifc::XmlTable* totals);

// A civil run of one file: its findings per row of the check sheet and the work items summed
// from the rows with a readable length or area. The code data gives the units.
void fill_civil_record(RunRecord& record, const std::string& file_name, const std::vector<DfCivil>& rows,
                       const Findings& findings, const Table& df_cwts);

}  // namespace velmora::compare
