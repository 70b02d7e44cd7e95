#!/usr/bin/env bash
# The Ansible collection varno.zavrec checked against the zavrec given (the
# build tree's, or the one of the Debian package):
#  - `ansible-galaxy collection build` makes the tarball, which is installed
#    into a scratch folder; everything below uses that installed copy;
#  - ansible-doc renders each module, with its examples and return values;
#  - the sanity tests (ansible/tests/sanity.py: ansible-test's own, and
#    validate-modules, pep8, pylint and yamllint offline);
#  - the playbooks against three hosts of this machine (ansible/tests/fleet.py).
# Installs Debian's ansible-core and the tools the sanity tests need.
#   ansible/tests/run.sh ZAVREC
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
zavrec=$(readlink -f "${1:?usage: run.sh ZAVREC}")
[ -x "$zavrec" ] || { echo "run.sh: $1 is not an executable" >&2; exit 1; }
"$here/scripts/need-packages.sh" ansible-core python3 python3-voluptuous \
  python3-pycodestyle pylint yamllint
fail() { echo "ansible/tests/run.sh: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
collection=$here/ansible/ansible_collections/varno/zavrec
# Neither the machine's nor the user's Ansible configuration applies.
export LC_ALL=C.UTF-8 ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_LOCAL_TEMP=$work/tmp \
  ANSIBLE_GALAXY_CACHE_DIR=$work/galaxy-cache
: >"$ANSIBLE_CONFIG"
start=$(date +%s)

echo "== ansible: build and install the collection"
ansible-galaxy collection build "$collection" --output-path "$work/dist" >/dev/null
tarball=$(ls "$work"/dist/varno-zavrec-*.tar.gz)
tar -tzf "$tarball" >"$work/files"
for f in MANIFEST.json FILES.json README.md LICENSE meta/runtime.yml \
         plugins/module_utils/zavrec.py plugins/modules/zavrec_record.py \
         plugins/modules/zavrec_store.py plugins/modules/zavrec_info.py; do
  grep -qx "$f" "$work/files" || fail "the tarball lacks $f"
done
ansible-galaxy collection install --offline "$tarball" -p "$work/collections" >/dev/null 2>&1 ||
  ansible-galaxy collection install "$tarball" -p "$work/collections" >/dev/null
export ANSIBLE_COLLECTIONS_PATH=$work/collections

echo "== ansible: documentation"
for m in zavrec_record zavrec_store zavrec_info; do
  ansible-doc -t module "varno.zavrec.$m" >"$work/doc" 2>"$work/doc.err" ||
    fail "ansible-doc $m: $(cat "$work/doc.err")"
  [ ! -s "$work/doc.err" ] || fail "ansible-doc $m warns: $(cat "$work/doc.err")"
  grep -q "^> VARNO.ZAVREC.${m^^} " "$work/doc" && grep -q '^EXAMPLES:' "$work/doc" &&
    grep -q '^RETURN VALUES:' "$work/doc" || fail "ansible-doc $m lacks a section"
done

echo "== ansible: sanity"
/usr/bin/python3 "$here/ansible/tests/sanity.py" "$collection" 2>&1 | grep -v 'locale\|previous 1 warning'

echo "== ansible: the fleet's playbooks"
/usr/bin/python3 "$here/ansible/tests/fleet.py" --zavrec "$zavrec" --collections "$work/collections"
echo "== ansible: done in $(($(date +%s) - start)) s"
