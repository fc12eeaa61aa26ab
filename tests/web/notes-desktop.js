// What a module of the notes web app looks like when it uses the package: the
// desktop features it turns on when Pensly hosts it.
import { isPensly } from '@pensly/api/core';
import { getVersion } from '@pensly/api/app';
import { EventName, listen } from '@pensly/api/event';
import { check } from '@pensly/api/updater';

export async function startDesktopFeatures({ onNewNote, onUpdateOffered }) {
  if (!isPensly()) return null;
  const version = await getVersion();
  const stopNewNote = await listen(EventName.NEW_NOTE, () => onNewNote());
  const update = await check();
  if (update) onUpdateOffered(update.version);
  return { version, stop: stopNewNote };
}
