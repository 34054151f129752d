#!/usr/bin/env bash
# Installs what is missing, builds once into build/, and runs every test
# without a display. Arguments go to ctest (-R name narrows the run).
# The sanitizer builds are a stage of their own: tools/run-sanitizers.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"
trap m42_summary EXIT

m42_install_missing
m42_timed "build" m42_build
m42_timed "tests" m42_ctest "$M42_BUILD" "$@"
