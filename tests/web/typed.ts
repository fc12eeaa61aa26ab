// An editor's view of the package: one use of each area, type-checked with
// --strict. Mistakes marked @ts-expect-error must stay errors.
/// <reference types="@pensly/api/global" />
import { core, isPensly, PenslyError, supports, version as builtFor, type Api, type PenslyErrorCode } from '@pensly/api';
import { getName, getVersion } from '@pensly/api/app';
import { Channel, invoke, Resource, type InvokeArgs } from '@pensly/api/core';
import { LogicalSize, PhysicalPosition } from '@pensly/api/dpi';
import { emit, EventName, listen, once, type Event, type UnlistenFn } from '@pensly/api/event';
import { Image } from '@pensly/api/image';
import { Menu, MenuItem, Submenu } from '@pensly/api/menu';
import {
  chooseMenuItem,
  clearMocks,
  emit as shellEmit,
  listeners,
  mockCommands,
  mockIPC,
  mockWindows,
  runCallback,
} from '@pensly/api/mocks';
import { BaseDirectory, join, resolveDirectory } from '@pensly/api/path';
import { exit, relaunch } from '@pensly/api/process';
import { open } from '@pensly/api/shell';
import { TrayIcon } from '@pensly/api/tray';
import { check, Update, type DownloadEvent } from '@pensly/api/updater';
import { getCurrentWebview, Webview } from '@pensly/api/webview';
import { getCurrentWebviewWindow } from '@pensly/api/webview-window';
import { getCurrentWindow, Window, type Monitor } from '@pensly/api/window';

interface Note {
  id: string;
  title: string;
}

export async function everyArea(): Promise<void> {
  const inside: boolean = isPensly();
  const name: string = await getName();
  const version: string = await getVersion();
  const notes = await invoke<Note[]>('plugin:notes|list', { folder: 'inbox' } satisfies InvokeArgs);
  const firstTitle: string | undefined = notes[0]?.title;
  const progress = new Channel<number>((percent) => percent.toFixed(0));
  const rid: number = new Resource(3).rid;
  const physical = new LogicalSize(640, 480).toPhysical(2);
  const y: number = new PhysicalPosition({ x: 1, y: 2 }).y;

  const stop: UnlistenFn = await listen<{ text: string }>(EventName.NEW_NOTE, (event: Event<{ text: string }>) => {
    const text: string = event.payload.text;
    void text;
  });
  const stopped: Promise<void> = stop();
  await stopped;
  const controller = new AbortController();
  await once('notes:saved', () => {}, { signal: controller.signal });
  await emit('notes:saved', { id: 'n1' });

  const icon = await Image.new(new Uint8Array(4), 1, 1);
  const size: { width: number; height: number } = await icon.size();
  const menu = await Menu.new({ items: [{ id: 'sync', text: 'Sync', action: (id: string) => void id }] });
  await menu.append(await Submenu.new({ text: 'More', items: [await MenuItem.new({ text: 'About' })] }));

  const home: string = await resolveDirectory(BaseDirectory.Home);
  const file: string = await join(home, 'notes.json');
  await open('https://pensly.app/help');
  if (!inside) await relaunch();
  await TrayIcon.getById('none');

  const update: Update | null = await check({ timeout: 30000, signal: controller.signal });
  if (update) {
    await update.downloadAndInstall(
      (event: DownloadEvent) => {
        if (event.event === 'Progress') void event.data.chunkLength;
      },
      { signal: AbortSignal.timeout(60000) },
    );
  }
  const canCheck: boolean = supports('updater', 'check');
  const packageVersion: string = builtFor;

  const win: Window = getCurrentWindow();
  const monitor: Monitor | null = await win.currentMonitor();
  const webview: Webview = getCurrentWebview();
  const both = getCurrentWebviewWindow();
  await both.onDragDropEvent((event) => {
    if (event.payload.type === 'drop') void event.payload.paths.length;
  });

  mockIPC((cmd: string, args: InvokeArgs) => (cmd === 'plugin:app|name' ? 'Pensly' : args));
  mockCommands({
    'plugin:app|version': () => '0.2.0',
    'plugin:path|resolve_directory': ({ directory }) => `/home/u/${String(directory)}`,
  });
  mockWindows('main', 'settings');
  shellEmit(EventName.NEW_NOTE, null, 'main');
  chooseMenuItem('new-note');
  const count: number = listeners(EventName.NEW_NOTE);
  runCallback(progress.id, { index: 0, message: 50 });
  clearMocks();

  const api: Api | undefined = window.__PENSLY__;
  const sameInvoke: typeof core.invoke = invoke;
  console.log(name, version, firstTitle, rid, physical, y, size, file, monitor, webview.label, api, sameInvoke);
  console.log(canCheck, packageVersion, count);
  await exit(0);
}

export function mistakes(error: unknown): void {
  // @ts-expect-error a window label is a string
  new Window(42);
  // @ts-expect-error no such event name constant
  void EventName.NEW_FOLDER;
  // @ts-expect-error exit takes a number
  void exit('now');
  // @ts-expect-error the updater has no such function
  void check.then;
  // @ts-expect-error no such command: the mocks' names are typed
  mockCommands({ 'plugin:app|versoin': () => '1' });
  // @ts-expect-error no such area
  supports('clipboard');
  if (error instanceof PenslyError) {
    const code: PenslyErrorCode = error.code;
    const command: string = error.command;
    const kind: 'PenslyError' = error.name;
    if (code === 'not-allowed') void command;
    void kind;
  }
}
