# SPDX-License-Identifier: MIT
# function-coverage: the unit tests alone call every function of store/ (so every function the header declares)
# The coverage build, made anew, and only the tests labelled unit
# (coverage-unit test preset): not the demo, the examples, the tools, the
# man pages' programs or the fuzz corpus.  A function of store/ that none of
# them calls fails the step, named.  The coverage step then runs the rest of
# the suite on this build, its counters added to these.
workflow coverage-unit
json=$CI_TMP/unit-coverage.json
store_gcovr --json "$json"
python3 - "$json" <<'PY'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
functions = [(f["file"], fn) for f in files for fn in f["functions"]]
uncalled = [f"{path}:{fn['lineno']}: {fn['name']}" for path, fn in functions if fn["execution_count"] == 0]
if not functions:
    sys.exit("function coverage: no function of store/ in the coverage data")
if uncalled:
    print("functions of store/ that no unit test calls:", *uncalled, sep="\n  ")
    sys.exit(1)
print(f"function coverage of store/ from the unit tests: all {len(functions)} functions called")
PY
