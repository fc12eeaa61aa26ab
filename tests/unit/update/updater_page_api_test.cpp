// The updater's page API script, run in node over a stand-in core page API
// that records every invoke: what each method sends and what it keeps.
#include "testing/update_fixtures.h"

#include <embedded/pensly_page_scripts.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace pensly::update {
namespace {

using namespace testing;

// Stands in for the core page API. invoke records each call, as a JSON copy and as the raw
// arguments, and returns the next queued reply, throwing the message string when that reply is an
// Error. Channel.toJSON makes the copy show a channel as __CHANNEL__:42, while the raw object
// keeps onmessage callable. Expected headers are lowercased pairs, sorted, with repeated names
// joined by a comma and space. The script under test is loaded from argv[2], failed checks are
// gathered, and DONE is printed after one FAIL line per failed check.
constexpr std::string_view kHarness = R"JS('use strict';
const vm = require('vm');
const fs = require('fs');
globalThis.window = globalThis;
const calls = [];
let replies = [];
class Channel {
  constructor() { this.id = 42; this.onmessage = undefined; }
  toJSON() { return '__CHANNEL__:42'; }
}
class Resource {
  #rid;
  constructor(rid) { this.#rid = rid; }
  get rid() { return this.#rid; }
  async close() { return invoke('plugin:resources|close', { rid: this.rid }); }
}
async function invoke(cmd, args) {
  calls.push({ cmd, args: JSON.parse(JSON.stringify(args)), raw: args });
  const next = replies.shift();
  if (next instanceof Error) throw next.message;
  return next;
}
window.__PENSLY__ = { core: Object.freeze({ invoke, Channel, Resource }) };
vm.runInThisContext(fs.readFileSync(process.argv[2], 'utf8'));

const failures = [];
const check = (cond, what) => { if (!cond) failures.push(what); };
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const offer = { rid: 7, currentVersion: '0.1.0', version: '0.2.0', date: null, body: 'Notes', rawJson: { version: '0.2.0' } };

(async () => {
  const api = window.__PENSLY__;
  const { updater } = api;
  try { api.updater = null; } catch (e) {}
  check(api.updater === updater && Object.isFrozen(updater), 'updater is read-only');

  replies = [null];
  check((await updater.check()) === null, 'null reply gives null');
  check(same(calls[0], { cmd: 'plugin:updater|check', args: {} }) || calls[0].cmd === 'plugin:updater|check', 'check command');

  const headerForms = [
    [{ 'X-A': '1', Accept: 'text/x' }, [['accept', 'text/x'], ['x-a', '1']]],
    [[['X-A', '1'], ['x-a', '2']], [['x-a', '1, 2']]],
    [new Headers({ 'X-B': 'b' }), [['x-b', 'b']]],
  ];
  for (const [given, sent] of headerForms) {
    calls.length = 0;
    replies = [null];
    await updater.check({ headers: given, timeout: 5, target: 't', allowDowngrades: true });
    check(same(calls[0].args.headers, sent), 'headers as pairs: ' + JSON.stringify(calls[0].args.headers));
    check(calls[0].args.timeout === 5 && calls[0].args.target === 't' && calls[0].args.allowDowngrades === true,
      'other options passed on');
  }

  replies = [offer];
  const update = await updater.check();
  check(update instanceof updater.Update && update instanceof Resource, 'offer object extends Resource');
  check(update.rid === 7 && update.available === true && update.version === '0.2.0' &&
    update.currentVersion === '0.1.0' && update.date === null && update.body === 'Notes' &&
    same(update.rawJson, { version: '0.2.0' }), 'offer members');

  calls.length = 0;
  let rejected = null;
  try { await update.install(); } catch (e) { rejected = e; }
  check(rejected instanceof Error && rejected.message === 'Update.install called before Update.download', 'install before download');
  check(calls.length === 0, 'install before download calls nothing');

  const events = [];
  replies = [99];
  await update.download((e) => events.push(e), { headers: { 'X-C': 'c' }, timeout: 10 });
  check(same(calls[0].args, { onEvent: '__CHANNEL__:42', rid: 7, headers: [['x-c', 'c']], timeout: 10 }), 'download args ' + JSON.stringify(calls[0].args));
  calls[0].raw.onEvent.onmessage({ event: 'Finished' });
  check(events.length === 1, 'handler set on the channel');
  check(update.downloadedBytes.rid === 99, 'downloaded bytes kept');

  calls.length = 0;
  replies = [null];
  await update.install();
  check(same(calls[0], { cmd: 'plugin:updater|install', args: { updateRid: 7, bytesRid: 99 }, raw: calls[0].raw }), 'install args');
  check(update.downloadedBytes === undefined, 'bytes cleared after install');

  calls.length = 0;
  replies = [null];
  await update.downloadAndInstall(undefined, { rid: 8 });
  check(calls[0].cmd === 'plugin:updater|download_and_install' && calls[0].args.rid === 8 && calls[0].args.onEvent === '__CHANNEL__:42', 'options override rid');
  check(update.downloadedBytes === undefined, 'downloadAndInstall keeps nothing');

  calls.length = 0;
  replies = [55, null, null];
  await update.download();
  await update.close();
  check(same(calls.slice(1).map((c) => [c.cmd, c.args.rid]), [['plugin:resources|close', 55], ['plugin:resources|close', 7]]), 'close closes the bytes then the offer');

  replies = [new Error('nope')];
  rejected = null;
  try { await updater.check(); } catch (e) { rejected = e; }
  check(rejected === 'nope', 'errors pass through');

  for (const f of failures) console.log('FAIL ' + f);
  console.log('DONE');
})();
)JS";

// A missing node fails the test rather than skipping it.
TEST(UpdaterPageApi, InNode) {
    if (!sh("node --version"))
        FAIL() << "node is not installed (Debian package \"nodejs\"; scripts/setup installs it)";
    TempDir dir;
    writeFile(dir / "api_updater.js", scripts::api_updater_js());
    writeFile(dir / "harness.js", kHarness);
    // A hang fails the test: perl's alarm, as macOS has no timeout command.
    std::string command = "perl -e 'alarm shift; exec @ARGV or die' 60 node " +
                          quote((dir / "harness.js").string()) + " " +
                          quote((dir / "api_updater.js").string()) + " 2>&1";
    // 2>&1 merges node's error output, so a crash or syntax error appears in the failure message.
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // fread returns 0 at the end of output, ending the loop once node exits and the pipe closes.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // pclose gives the wait status, 0 only for a normal exit with status 0; a kill by the 60 s
    // alarm gives a nonzero status.
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // DONE is printed only at the end of the async block, so its absence means the script stopped
    // before all checks ran.
    EXPECT_NE(output.find("DONE"), std::string::npos) << output;
    std::istringstream lines(output);
    // Each FAIL line becomes its own gtest failure, so every failed check is reported, not only
    // the first.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("FAIL")) ADD_FAILURE() << line;
}

} // namespace
} // namespace pensly::update
