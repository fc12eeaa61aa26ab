// A page of the notes web team's kind: it imports the package, is bundled by
// esbuild, and runs unchanged in the shell and in a plain browser. It writes
// what it found into #result and, where the test page offers it, reports it.
import { Channel, isPensly, PenslyError, supports, version } from '@pensly/api/core';
import { getVersion } from '@pensly/api/app';
import { emit, listen, once } from '@pensly/api/event';
import { relaunch } from '@pensly/api/process';
import { check } from '@pensly/api/updater';

const settle = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({
      error: error instanceof Error ? `${error.name}: ${error.message}` : String(error),
      ...(error instanceof PenslyError ? { code: error.code, command: error.command } : {}),
    }),
  );

// A once handler runs for the first of two events only.
async function heardOnce() {
  const heard = [];
  await once('web-api:once', (event) => heard.push(event.payload));
  let last;
  const both = new Promise((resolve) => {
    last = listen('web-api:once', (event) => event.payload === 2 && resolve());
  });
  await last;
  await emit('web-api:once', 1);
  await emit('web-api:once', 2);
  await both;
  await (await last)();
  return heard;
}

async function heardOwnEvent() {
  let stop;
  const heard = new Promise((resolve) => {
    stop = listen('web-api:ping', (event) => resolve(event.payload));
  });
  await stop;
  await emit('web-api:ping', { n: 1 });
  const payload = await heard;
  await (await stop)();
  return payload;
}

async function updateFromFeed() {
  const update = await check();
  if (!update) return null;
  const events = [];
  await update.download((event) => events.push(event.event));
  await update.close();
  return { version: update.version, currentVersion: update.currentVersion, events };
}

async function run() {
  const out = { isPensly: isPensly() };
  out.invoke = await settle(getVersion());
  out.event = await settle(heardOwnEvent());
  out.update = await settle(updateFromFeed());
  out.once = await settle(heardOnce());
  // The main window may not restart the application.
  out.denied = await settle(relaunch());
  out.version = version;
  out.supports = { shellOpen: supports('shell', 'open'), updaterCheck: supports('updater', 'check'), clipboard: supports('clipboard') };
  // Constructing a channel touches no shell; sending it somewhere does.
  out.channel = typeof new Channel().id === 'number';
  document.getElementById('result').textContent = JSON.stringify(out);
  if (typeof window.report === 'function') window.report('web-api', out);
}

run();
