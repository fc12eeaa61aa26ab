// A dependency (notes-widgets) brings its own copy of @pensly/api: both
// copies' types load into one program, checked without skipLibCheck.
import { PenslyError } from '@pensly/api/core';
import { listen, type UnlistenFn } from '@pensly/api/event';
import { getCurrentWindow } from '@pensly/api/window';
import { describe, onNewNote, titleOf } from 'notes-widgets';

export async function mixed(): Promise<string> {
  const theirs: UnlistenFn = await onNewNote((event) => void event.payload);
  const ours = await listen<null>('pensly://new-note', () => {});
  const both: UnlistenFn[] = [theirs, ours];
  await Promise.all(both.map((stop) => stop()));
  const title: string = await titleOf(getCurrentWindow());
  return describe(new PenslyError(title, 'not-found', 'window.title'));
}
