#!/usr/bin/env bash
# The web team's side of the page API package, as CTest runs it:
#   run.sh prepare SOURCE WORK   pack @pensly/api as npm does, install it and
#                                the pinned tools into WORK/consumer, bundle
#                                page.js with esbuild into WORK/page.bundle.js
#   run.sh types|mocks|browser WORK
set -euo pipefail
need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "FAIL: $1 is not installed ($2; scripts/setup installs it)" >&2
    exit 1
  }
}
need node 'Debian package "nodejs"'
need npm 'Debian package "npm"'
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
  for f in page.js notes-desktop.js notes-desktop.test.mjs exports.test.mjs browser.test.mjs typed.ts tsconfig.json; do
    cp "$source/tests/web/$f" .
  done
  node_modules/.bin/esbuild page.js --bundle --format=iife --target=es2020 --log-level=warning \
    --outfile="$work/page.bundle.js"
  ;;
types)
  cd "$1/consumer" && node_modules/.bin/tsc -p tsconfig.json
  ;;
mocks)
  cd "$1/consumer" && node --test notes-desktop.test.mjs exports.test.mjs
  ;;
browser)
  cd "$1/consumer" && PENSLY_WEB_BUNDLE="$1/page.bundle.js" node --test browser.test.mjs
  ;;
*)
  echo "usage: run.sh prepare SOURCE WORK | types|mocks|browser WORK" >&2
  exit 2
  ;;
esac
