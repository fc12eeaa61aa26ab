// The root import and the subpaths under the older module resolutions
// (node10, node16/nodenext) as well as under "bundler".
import { event, isPensly, PenslyError, type Command } from '@pensly/api';
import { mockCommands } from '@pensly/api/mocks';
import { open } from '@pensly/api/shell';
import { getCurrentWebviewWindow } from '@pensly/api/webview-window';

export async function resolved(): Promise<void> {
  const name: Command = 'plugin:shell|open';
  mockCommands({ [name]: () => null });
  if (isPensly()) await open('https://pensly.app');
  await event.emit('notes:saved');
  void getCurrentWebviewWindow().label;
  void PenslyError;
}
