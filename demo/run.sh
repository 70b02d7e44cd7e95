#!/bin/sh
# Builds the demonstration and runs it against a fresh, temporary local
# domain, so the machine's real Preferences folder is never touched.
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

cmake -S . -B build/demo -G Ninja >/dev/null
cmake --build build/demo --target zavrec_demo

domain=$(mktemp -d "${TMPDIR:-/tmp}/zavrec-demo-XXXXXX")
trap 'rm -rf "$domain"' EXIT
trap 'exit 130' INT TERM
export ZAV_LOCAL_DOMAIN_ROOT="$domain"

./build/demo/demo/zavrec_demo
