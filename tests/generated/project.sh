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
