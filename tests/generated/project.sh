# Shared by the generated-code test scripts: a user's project directory
# with one schema, the real `brintdb generate rust`, and the generated core
# package it leaves in the build cache.  Source it; it defines functions only.

# generate_project BRINTDB SCHEMA CONFIG_OR_EMPTY NAME WORK
# Writes WORK/project (the schema, plus CONFIG or a default config asking
# for the targets in BRINTDB_TEST_TARGETS, by default the Rust core and the
# API server), generates its targets with BRINTDB_HOME=WORK/home, and sets
# `core` to the generated core package's directory.
generate_project() {
  local brintdb=$1 schema=$2 config=$3 name=$4 work=$5
  rm -rf "$work"
  mkdir -p "$work/project"
  export BRINTDB_HOME=$work/home
  cp "$schema" "$work/project/schema.brint"
  if [[ -n $config ]]; then
    cp "$config" "$work/project/brintdb.toml"
  else
    printf '[project]\nid = "gen-%s"\nisolated = true\n\n[generate]\noutput = "generated"\ntargets = [%s]\n' \
      "$name" "${BRINTDB_TEST_TARGETS:-\"rust\", \"api\"}" >"$work/project/brintdb.toml"
  fi
  (cd "$work/project" && "$brintdb" generate)

  local cores
  shopt -s nullglob
  cores=("$BRINTDB_HOME"/projects/*/apps/*/core)
  shopt -u nullglob
  if ((${#cores[@]} != 1)); then
    echo "expected one generated core package in $BRINTDB_HOME, found ${#cores[@]}" >&2
    return 1
  fi
  core=${cores[0]}
}

# runtime_patches RUNTIME_DIR [MANIFEST...]
# Prints a [patch.crates-io] table that takes the runtime packages from
# this source tree, never from a registry: every one, or with MANIFESTs
# only those they name (cargo warns about a patch nothing uses).
runtime_patches() {
  local runtime=$1 pkg name
  shift
  printf '[patch.crates-io]\n'
  for pkg in "$runtime"/brintdb-*/; do
    pkg=${pkg%/}
    name=$(basename "$pkg")
    if (($# > 0)) && ! grep -q "^$name = " "$@"; then
      continue
    fi
    printf '"%s" = { path = "%s" }\n' "$name" "$pkg"
  done
}

# fail_on_warnings LOG WHAT
# Fails, showing them, when LOG holds a warning of cargo or the compiler.
# Third-party crates' lints are capped by cargo, so what shows is ours:
# the generated packages, the runtime, or the manifests brintdb wrote.
fail_on_warnings() {
  if grep -E '^warning(\[[^]]*\])?: ' "$1" >&2; then
    echo "$2 printed the warnings above" >&2
    return 1
  fi
}

# check_pinned LOCK SEED_LOCK
# Fails unless every registry crate in LOCK is one SEED_LOCK pins, at the
# same version: a build that resolved a crate of its own choosing compiles
# something the runtime was not tested with.
check_pinned() {
  python3 - "$1" "$2" <<'PY'
import sys, tomllib
def packages(path):
    with open(path, "rb") as f:
        return [p for p in tomllib.load(f)["package"] if "source" in p]
pinned = {(p["name"], p["version"], p["source"]) for p in packages(sys.argv[2])}
resolved = packages(sys.argv[1])
strays = [f'{p["name"]} {p["version"]}' for p in resolved if (p["name"], p["version"], p["source"]) not in pinned]
if not resolved or strays:
    print(f"{sys.argv[1]} resolved crates that {sys.argv[2]} does not pin: {', '.join(strays) or 'none at all'}",
          file=sys.stderr)
    sys.exit(1)
PY
}

# check_bindgen RUNTIME_DIR
# Fails unless the wasm-bindgen CLI on PATH, the one scripts/setup
# installs, is the version of the crate the runtime's lock pins: another
# one cannot bind the replica that crate compiled.
check_bindgen() {
  local pinned
  pinned=$(awk '$0 == "name = \"wasm-bindgen\"" { getline; gsub(/version = |"/, ""); print; exit }' "$1/Cargo.lock")
  if [[ "$(wasm-bindgen --version)" != "wasm-bindgen $pinned" ]]; then
    echo "wasm-bindgen on PATH is $(wasm-bindgen --version), not the $pinned the runtime pins (run scripts/setup)" >&2
    return 1
  fi
}

# report_artifact REPORT KIND
# Prints the path of the artifact of KIND in a `brintdb build --report`.
report_artifact() {
  python3 -c 'import json, sys
print(next(a["path"] for a in json.load(open(sys.argv[1]))["artifacts"] if a["kind"] == sys.argv[2]))' "$1" "$2"
}
