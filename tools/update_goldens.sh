#!/bin/bash
# Captures the golden run anew: the outputs of the real binary over every
# file of examples/ and ../shared/corpus, written to tests/golden/ by the
# golden test itself (tests/e2e/golden_test.cpp says how the runs are made
# deterministic).
#
# Goldens change only when an issue asks for a change in the output: run
# this after such a change (or when an input file was added), then review
# `git diff tests/golden` line by line before committing it.
#   tools/update_goldens.sh   (builds the release preset first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --build --preset release --target veltron veltron_tests_e2e > /dev/null
rm -rf tests/golden/examples tests/golden/corpus
VELTRON_UPDATE_GOLDEN=1 build/release/tests/veltron_tests_e2e --gtest_filter='*Golden*' --gtest_brief=1
git status --short tests/golden | head -20
