#!/usr/bin/env bash
# The Ansible collection pexu.fleet as a user gets it: built with
# ansible-galaxy (or the release's tarball), installed into a folder of its
# own, each module documented for ansible-doc, the modules against a
# stand-in pexu-fleet (ansible_modules_test.py), the collection and its
# example playbooks clean under ansible-lint --offline, and, given a build
# folder, the collection as CMake installs it.
#
# Usage: ansible_collection_test.sh [--build-dir DIR] [--tarball FILE] COLLECTION_DIR VERSION
#   COLLECTION_DIR  the collection's source (ansible/ of the project)
#   VERSION         the project's version, which the collection must carry
#   --tarball FILE  check this tarball (the release's) instead of building one
#   --build-dir DIR also check `cmake --install DIR --component pexu_fleet`
# Needs ansible-core and ansible-lint (Debian's); exits 77 without them.
# Registered with CTest as "ansible_collection".
set -euo pipefail

build_dir= tarball=
while [[ ${1:-} == --* ]]; do
  case $1 in
    --build-dir) build_dir=$2 ;;
    --tarball) tarball=$(cd "$(dirname "$2")" && pwd)/$(basename "$2") ;;
    *) echo "usage: ansible_collection_test.sh [--build-dir DIR] [--tarball FILE] COLLECTION_DIR VERSION" >&2
       exit 2 ;;
  esac
  shift 2
done
source_dir=$(cd "${1:?COLLECTION_DIR}" && pwd)
version=${2:?VERSION}
here=$(cd "$(dirname "$0")" && pwd)

for tool in ansible-galaxy ansible-doc ansible-lint; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
# The Python that runs Ansible (not necessarily the python3 first on PATH).
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-doc)" | cut -d' ' -f1)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Ansible and the linter keep their state and caches under a home of their own.
export HOME=$tmp/home ANSIBLE_LOCAL_TEMP=$tmp/home/local ANSIBLE_CONFIG=$tmp/ansible.cfg
export ANSIBLE_NOCOLOR=1 ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false
mkdir -p "$HOME"
: >"$ANSIBLE_CONFIG"

# The collection's files: those of the source but what galaxy.yml's
# build_ignore leaves out. ansible-galaxy packs them, galaxy.yml turned into
# MANIFEST.json and FILES.json; CMake installs them as they are.
source_files() {
  (cd "$source_dir" && find . -type f ! -path '*/__pycache__/*' ! -name '*.pyc' \
    ! -name '*.tar.gz' ! -path './.ansible/*' ! -path './.cache/*' | sed 's|^\./||' | sort)
}

# ---------------------------------------------------------------- build
if [[ -z $tarball ]]; then
  ansible-galaxy collection build "$source_dir" --output-path "$tmp" >"$tmp/build.log" 2>&1 ||
    { cat "$tmp/build.log" >&2; echo "FAIL: ansible-galaxy collection build" >&2; exit 1; }
  tarball=$tmp/pexu-fleet-$version.tar.gz
fi
[[ $(basename "$tarball") == "pexu-fleet-$version.tar.gz" && -f $tarball ]] ||
  { echo "FAIL: no collection tarball pexu-fleet-$version.tar.gz ($tarball)" >&2; exit 1; }
manifest_version=$(tar -xzOf "$tarball" MANIFEST.json | "$python" -c \
  'import json, sys; print(json.load(sys.stdin)["collection_info"]["version"])')
[[ $manifest_version == "$version" ]] || fail "the tarball's MANIFEST.json says version $manifest_version"
members=$(tar -tzf "$tarball" | grep -v '/$' | sed 's|^\./||' | grep -vx 'MANIFEST.json\|FILES.json' | sort)
[[ $members == "$(source_files | grep -vx galaxy.yml)" ]] ||
  fail "the tarball's files differ from the collection's:"$'\n'"$(diff <(echo "$members") <(source_files))"

# -------------------------------------------------------------- install
collections=$tmp/collections
ansible-galaxy collection install "$tarball" -p "$collections" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; echo "FAIL: ansible-galaxy collection install" >&2; exit 1; }
export ANSIBLE_COLLECTIONS_PATH=$collections
listed=$(ansible-galaxy collection list pexu.fleet 2>/dev/null | awk '$1 == "pexu.fleet" { print $2 }')
[[ $listed == "$version" ]] || fail "ansible-galaxy collection list shows pexu.fleet '$listed'"

# ------------------------------------------------------------ ansible-doc
# Each module's page, without a warning, with its examples and return values.
modules=$(tar -tzf "$tarball" | sed -n 's|^\(\./\)\?plugins/modules/\([a-z_]*\)\.py$|\2|p' | sort)
[[ $(echo $modules) == "command config info" ]] || fail "the modules are: $(echo $modules)"
for module in $modules; do
  if ! ansible-doc "pexu.fleet.$module" >"$tmp/doc.out" 2>"$tmp/doc.err"; then
    fail "ansible-doc pexu.fleet.$module: $(cat "$tmp/doc.err")"
    continue
  fi
  [[ ! -s $tmp/doc.err ]] || fail "ansible-doc pexu.fleet.$module warns: $(cat "$tmp/doc.err")"
  for heading in OPTIONS EXAMPLES: 'RETURN VALUES:'; do
    grep -q "^$heading" "$tmp/doc.out" || fail "ansible-doc pexu.fleet.$module has no $heading"
  done
done

# ------------------------------------------- the modules against a stand-in
"$python" "$here/ansible_modules_test.py" "$collections" >"$tmp/modules.log" 2>&1 ||
  { cat "$tmp/modules.log" >&2; fail "ansible_modules_test.py"; }

# --------------------------------------------------------- ansible-lint
# On a copy, so that nothing lands in the source. The linter finds the
# installed collection through the folder above ANSIBLE_COLLECTIONS_PATH
# when that path ends in ansible_collections; without it, it cannot check
# the modules' options in the playbooks.
cp -r "$source_dir" "$tmp/lint"
if ! (cd "$tmp/lint" && ANSIBLE_COLLECTIONS_PATH=$collections/ansible_collections \
  ansible-lint --offline --nocolor) >"$tmp/lint.log" 2>&1; then
  cat "$tmp/lint.log" >&2
  fail "ansible-lint --offline"
elif grep -q 'WARNING' "$tmp/lint.log"; then
  cat "$tmp/lint.log" >&2
  fail "ansible-lint --offline warns"
fi

# -------------------------------------------------------- CMake's install
if [[ -n $build_dir ]]; then
  prefix=$tmp/prefix
  if ! "${CMAKE_COMMAND:-cmake}" --install "$build_dir" --component pexu_fleet --prefix "$prefix" \
    >"$tmp/cmake_install.log" 2>&1; then
    cat "$tmp/cmake_install.log" >&2
    fail "cmake --install --component pexu_fleet"
  else
    installed=$prefix/share/ansible/collections/ansible_collections/pexu/fleet
    [[ $(cd "$installed" && find . -type f | sed 's|^\./||' | sort) == "$(source_files)" ]] ||
      fail "cmake --install put other files than the collection's into $installed"
    ANSIBLE_COLLECTIONS_PATH=$prefix/share/ansible/collections ansible-doc pexu.fleet.config \
      >/dev/null 2>"$tmp/doc.err" || fail "ansible-doc of the collection CMake installed: $(cat "$tmp/doc.err")"
    [[ $(ANSIBLE_COLLECTIONS_PATH=$prefix/share/ansible/collections \
      ansible-galaxy collection list pexu.fleet 2>/dev/null | awk '$1 == "pexu.fleet" { print $2 }') == "$version" ]] ||
      fail "ansible-galaxy collection list does not show the installed pexu.fleet $version"
  fi
fi

((failed == 0)) && echo "ansible_collection: pexu.fleet $version passed"
exit $failed
