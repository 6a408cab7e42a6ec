#!/usr/bin/env bash
# Installs what tavrik needs to build and test, and nothing that is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config nodejs
  nlohmann-json3-dev libtomlplusplus-dev libcli11-dev
  libspdlog-dev libfmt-dev libasio-dev liburiparser-dev libicu-dev
  libgtest-dev libbenchmark-dev python3 python3-sqlalchemy
  clang-14 libclang-rt-14-dev neovim graphviz)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# npm may come with Debian's package or with the node installation itself.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The sources of the tree-sitter library and its Python grammar, and Mermaid
# with jsdom for the tests of the diagrams, come from the npm registry;
# reinstall when the lock file is newer than what node_modules holds.
stamp=node_modules/.package-lock.json
if [[ ! -f node_modules/tree-sitter/vendor/tree-sitter/lib/src/lib.c ||
      ! -f node_modules/tree-sitter-python/src/parser.c || ! -f node_modules/mermaid/package.json ||
      ! -f node_modules/jsdom/package.json || ! -f $stamp || package-lock.json -nt $stamp ]]; then
  echo "setup: installing the parser sources and the diagram parsers"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
fi
