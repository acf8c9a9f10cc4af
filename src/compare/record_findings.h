#pragma once
// The run record's findings: a view of the run's findings, per file of the record.
#include <string>
#include <vector>

#include "compare/run_record.h"
#include "shared/findings.h"

namespace velmora::compare {

// An IFC file's findings: per code in the log's order, each object that has it once (by
// GlobalId; the entity only for an object with a row of the object sheet), or one finding of
// the file for a code without such objects.
std::vector<Finding> ifc_record_findings(const Findings& findings, const std::string& file_name);

// A civil file's findings: each code of each row of the check sheet (row 2 is the first under
// the header), rows in order, then one finding of the file for each code no row shows.
std::vector<Finding> civil_record_findings(const Findings& findings, const std::string& file_name);

}  // namespace velmora::compare
