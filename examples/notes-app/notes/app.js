// A small notes app, kept in localStorage. Inside the Pensly desktop shell it
// also uses what the shell adds to the page.
const store = {
  load() { return JSON.parse(localStorage.getItem('pensly-notes') || '[]'); },
  save(notes) { localStorage.setItem('pensly-notes', JSON.stringify(notes)); },
};

// The shell's page API; absent in a browser tab.
const desktop = window.__PENSLY__;

let notes = store.load();
let current = notes[0]?.id ?? null;
const $ = (id) => document.getElementById(id);

function render() {
  const list = $('note-list');
  list.replaceChildren(...notes.map((note) => {
    const item = document.createElement('li');
    item.className = note.id === current ? 'active' : '';
    item.innerHTML = '<span></span><small></small>';
    item.firstChild.textContent = note.title || 'Untitled';
    item.lastChild.textContent = new Date(note.updated).toLocaleString();
    item.onclick = () => { current = note.id; render(); };
    if (desktop) {
      item.oncontextmenu = (event) => {
        event.preventDefault();
        showNoteMenu(note.id, event).catch((error) => console.warn('no note menu:', error));
      };
    }
    return item;
  }));
  const note = notes.find((n) => n.id === current);
  $('title').value = note?.title ?? '';
  $('body').value = note?.body ?? '';
  $('title').disabled = $('body').disabled = !note;
}

function newNote() {
  const note = { id: crypto.randomUUID(), title: '', body: '', updated: Date.now() };
  notes.unshift(note);
  current = note.id;
  store.save(notes);
  render();
  $('title').focus();
}

function duplicateNote(id) {
  const index = notes.findIndex((n) => n.id === id);
  if (index < 0) return;
  const original = notes[index];
  const copy = { ...original, id: crypto.randomUUID(), title: `${original.title || 'Untitled'} (copy)`, updated: Date.now() };
  notes.splice(index + 1, 0, copy);
  current = copy.id;
  store.save(notes);
  render();
}

function deleteNote(id) {
  notes = notes.filter((n) => n.id !== id);
  if (current === id) current = notes[0]?.id ?? null;
  store.save(notes);
  render();
}

// The context menu of a note: built by the page once, shown by the shell as a
// native menu where the pointer is. Its items act on the note it was opened on.
let noteMenu = null;
let menuNote = null;

async function showNoteMenu(id, event) {
  menuNote = id;
  const { menu, dpi } = desktop;
  noteMenu ??= menu.Menu.new({
    items: [
      { id: 'note-duplicate', text: 'Duplicate', action: () => duplicateNote(menuNote) },
      { item: 'Separator' },
      { id: 'note-delete', text: 'Delete', action: () => deleteNote(menuNote) },
    ],
  });
  await (await noteMenu).popup(new dpi.LogicalPosition(event.clientX, event.clientY));
}

function edit() {
  const note = notes.find((n) => n.id === current);
  if (!note) return;
  note.title = $('title').value;
  note.body = $('body').value;
  note.updated = Date.now();
  store.save(notes);
  render();
}

// Inside the shell, outbound addresses go to the user's own mail program (and
// "_blank" links to their browser) instead of this window.
function contactSupport() {
  const address = 'mailto:support@example.com?subject=Pensly%20Notes';
  const shell = window.__PENSLY__?.shell;
  if (shell) {
    shell.open(address).catch((error) => console.warn('could not open the mail program:', error));
  } else {
    location.href = address;
  }
}

// Updates are the page's to offer: it asks whether there is one, and the
// shell downloads it, checks its signature and installs it over its own
// folder. The new version runs once the shell restarts.
async function offerUpdate() {
  let update;
  try {
    update = await desktop.updater.check();
  } catch (error) {
    console.warn('no update check:', error);
    return;
  }
  if (!update) return;
  const text = $('update-text');
  const progress = $('update-progress');
  const button = $('update-button');
  text.textContent = `Pensly ${update.version} is available (you have ${update.currentVersion}).`;
  button.textContent = 'Update';
  $('update').hidden = false;
  button.onclick = async () => {
    button.disabled = true;
    let received = 0;
    try {
      await update.downloadAndInstall((event) => {
        if (event.event === 'Started') {
          progress.max = event.data.contentLength || 1;
          progress.value = 0;
          progress.hidden = false;
          text.textContent = `Downloading Pensly ${update.version}…`;
        } else if (event.event === 'Progress') {
          received += event.data.chunkLength;
          progress.value = received;
        } else if (event.event === 'Finished') {
          text.textContent = `Installing Pensly ${update.version}…`;
        }
      });
    } catch (error) {
      progress.hidden = true;
      text.textContent = `The update failed: ${error}`;
      button.textContent = 'Try again';
      button.disabled = false;
      return;
    }
    progress.hidden = true;
    text.textContent = `Pensly ${update.version} is installed.`;
    button.textContent = 'Restart now';
    button.disabled = false;
    button.onclick = () => {
      button.disabled = true;
      desktop.process.relaunch().catch(() => {
        // Builds that do not let the page restart them: the user does it.
        text.textContent = `Pensly ${update.version} is installed: quit and start Pensly to use it.`;
        button.hidden = true;
      });
    };
  };
}

$('new-note').onclick = newNote;
$('contact').onclick = contactSupport;
$('title').oninput = edit;
$('body').oninput = edit;

if (window.__PENSLY_SHELL__) {
  const meta = window.__PENSLY_BRIDGE__?.metadata;
  $('shell-status').textContent =
    `Running in the Pensly desktop shell (window "${meta?.currentWindow?.label}")`;
}

if (desktop) {
  // File > New Note (Ctrl+N) in the shell's menu.
  desktop.event.listen('pensly://new-note', newNote);
  // Where exported notes would go: the user's Documents folder.
  desktop.path.documentDir().then(
    (folder) => { $('documents').textContent = `Documents folder: ${folder}`; },
    (error) => { $('documents').textContent = `No Documents folder (${error})`; },
  );
  // The window's size in physical pixels, kept up to date as it is resized.
  const showSize = (size) => { $('window-size').textContent = `Window: ${size.width} × ${size.height}`; };
  const win = desktop.window.getCurrentWindow();
  win.innerSize().then(showSize, () => {});
  win.onResized((event) => showSize(event.payload));
  desktop.app.getVersion().then((version) => { $('version').textContent = `Pensly ${version}`; }, () => {});
  offerUpdate();
}

render();
