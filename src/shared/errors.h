#pragma once
// Typed failures. A failure that stands for an error code carries exactly the code as its text.
#include <stdexcept>
#include <string>

namespace velmora {

struct CodedError : std::runtime_error {
  explicit CodedError(const std::string& code) : std::runtime_error(code) {}
  std::string code() const { return what(); }
};

struct IfcReadError : CodedError { using CodedError::CodedError; };
struct InvalidIfcError : CodedError { using CodedError::CodedError; };
struct IfcPropertySetError : CodedError { using CodedError::CodedError; };
struct JLandXMLError : CodedError { using CodedError::CodedError; };
struct CivilXlsxReadError : CodedError { using CodedError::CodedError; };
struct CodedataReadError : CodedError { using CodedError::CodedError; };

// An argument outside what a function accepts (an unreadable number text, an unknown type).
struct InvalidValueError : std::invalid_argument { using std::invalid_argument::invalid_argument; };
struct NotImplementedError : std::logic_error { using std::logic_error::logic_error; };

}  // namespace velmora
