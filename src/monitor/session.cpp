#include "monitor/session.h"

#include <utility>

namespace veltron {

void ProgramSession::Show(Program program) {
  program_ = std::move(program);
  exam_ = Examination(program_);
}

int16_t ProgramSession::Reopen() {
  const std::string fullName = program_.target.fullName;
  const std::string programName = program_.target.programName;
  Program reopened;
  const int16_t code = OpenProgramFile(fullName, reopened);
  reopened.target.programName = programName;
  Show(std::move(reopened));
  return code;
}

void ProgramSession::Close() {
  program_.bytes = ByteSource{};
  program_.packedFile = ByteSource{};
  exam_ = Examination(program_);
}

}  // namespace veltron
