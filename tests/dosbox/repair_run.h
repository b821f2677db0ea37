// The repairs the DOSBox proofs run: copies written by the veltron binary
// itself, through its dialogue with piped answers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/run_binary.h"

namespace proofs {

// Runs veltron on the file in its folder with the answers; the copy it wrote.
inline std::string Repair(const std::string& path, const std::string& answers) {
  const std::string dir = std::filesystem::path(path).parent_path().string() + "/";
  const std::string name = std::filesystem::path(path).filename().string();
  const auto r = fixtures::RunProgram(VELTRON_BINARY, {"/Q", name}, answers, dir);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string copy = dir + std::filesystem::path(name).stem().string() + ".EX$";
  EXPECT_TRUE(std::filesystem::exists(copy)) << "no copy written for " << path << "\n" << r.output;
  EXPECT_NE(r.output.find("ok, patched File was stored as: " + copy), std::string::npos) << r.output;
  return copy;
}

inline bool DosboxPresent() { return !fixtures::FindOnPath("dosbox").empty(); }

constexpr char kRuntimeError200[] = "Runtime error 200";

}  // namespace proofs
