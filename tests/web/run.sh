#!/usr/bin/env bash
# The web team's side of the page API package, as CTest runs it:
#   run.sh prepare SOURCE WORK   pack @pensly/api as npm does, install it and
#                                the pinned tools into WORK/consumer, bundle
#                                page.js with esbuild into WORK/page.bundle.js
#   run.sh types|mocks|size|browser WORK
#   run.sh outside SOURCE        pack a copy of packages/api made outside the
#                                repository: it must say what it lacks
set -euo pipefail
need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "FAIL: $1 is not installed ($2; scripts/setup installs it)" >&2
    exit 1
  }
}
need node 'Debian package "nodejs"'
need npm 'Debian package "npm"'
# node --test passes when no test ran, and counts a file that registers no
# test (a renamed import, a test wrapped away) as one passing test named by
# its path: both fail here.
node_tests() {
  local out status=0
  out=$(node --test --test-reporter=tap "$@" 2>&1) || status=$?
  printf '%s\n' "$out"
  ((status == 0)) || return "$status"
  local file
  for file in "$@"; do
    if grep -Eq "^ok [0-9]+ - (.*/)?${file//./\\.}\$" <<<"$out"; then
      echo "FAIL: $file ran no test" >&2
      return 1
    fi
  done
  if ! grep -Eq '^# pass [1-9]' <<<"$out"; then
    echo "FAIL: no test ran" >&2
    return 1
  fi
}
what=$1
shift
case "$what" in
prepare)
  source=$(cd "$1" && pwd)
  mkdir -p "$2/consumer"
  work=$(cd "$2" && pwd)
  rm -f "$work"/pensly-api-*.tgz
  # npm pack runs the package's prepack, which builds dist/ from page-scripts.
  (cd "$source/packages/api" && npm pack --silent --pack-destination "$work" >/dev/null)
  cd "$work/consumer"
  cp "$source/tests/web/consumer/package.json" "$source/tests/web/consumer/package-lock.json" .
  # esbuild and typescript exactly as locked; no install scripts run. An
  # install made from the same lock file is kept.
  if ! cmp -s package-lock.json node_modules/.pensly-lock; then
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
    cp package-lock.json node_modules/.pensly-lock
  fi
  npm install --no-save --ignore-scripts --no-audit --no-fund --loglevel=error "$work"/pensly-api-*.tgz
  for f in page.js notes-desktop.js notes-desktop.test.mjs exports.test.mjs mockkit.test.mjs size.test.mjs \
    browser.test.mjs typed.ts two-copies.ts resolution.ts examples.mjs \
    tsconfig.json tsconfig.node10.json tsconfig.nodenext.json tsconfig.vitest.json; do
    cp "$source/tests/web/$f" .
  done
  # The README's Vitest and node:test examples, as the tests check them.
  node examples.mjs node_modules/@pensly/api/README.md >/dev/null
  # A dependency that brings a second copy of the package.
  rm -rf node_modules/notes-widgets
  cp -r "$source/tests/web/fixtures/notes-widgets" node_modules/notes-widgets
  mkdir -p node_modules/notes-widgets/node_modules/@pensly
  cp -r node_modules/@pensly/api node_modules/notes-widgets/node_modules/@pensly/api
  node_modules/.bin/esbuild page.js --bundle --format=iife --target=es2020 --log-level=warning \
    --outfile="$work/page.bundle.js"
  ;;
types)
  # tsconfig.vitest.json skips library checks: Vite's own declarations do not
  # pass exactOptionalPropertyTypes (the package's are checked by the others).
  cd "$1/consumer"
  for config in tsconfig.json tsconfig.node10.json tsconfig.nodenext.json tsconfig.vitest.json; do
    node_modules/.bin/tsc -p "$config"
  done
  ;;
mocks)
  cd "$1/consumer"
  node_tests notes-desktop.test.mjs exports.test.mjs mockkit.test.mjs readme-node.test.mjs
  node_modules/.bin/vitest run readme-vitest.test.ts
  ;;
size)
  cd "$1/consumer" && node_tests size.test.mjs
  ;;
outside)
  source=$(cd "$1" && pwd)
  copy=$(mktemp -d)
  trap 'rm -rf "$copy"' EXIT
  cp -r "$source/packages/api" "$copy/api"
  rm -rf "$copy/api/dist"
  if (cd "$copy/api" && npm pack --silent --pack-destination "$copy" >"$copy/out" 2>&1); then
    echo "FAIL: npm pack of a copy outside the repository succeeded" >&2
    exit 1
  fi
  cat "$copy/out"
  grep -q "is built from the Pensly shell repository" "$copy/out"
  grep -q "page-scripts/injection_order.txt (the shell's page scripts)" "$copy/out"
  if grep -q "    at " "$copy/out"; then
    echo "FAIL: the failure shows a stack trace" >&2
    exit 1
  fi
  ;;
browser)
  cd "$1/consumer" && PENSLY_WEB_BUNDLE="$1/page.bundle.js" node_tests browser.test.mjs
  ;;
*)
  echo "usage: run.sh prepare SOURCE WORK | types|mocks|size|browser WORK | outside SOURCE" >&2
  exit 2
  ;;
esac
