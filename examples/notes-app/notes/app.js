// A small notes app, kept in localStorage. Inside the Pensly desktop shell it
// also uses what the shell adds to the page.
const store = {
  load() { return JSON.parse(localStorage.getItem('pensly-notes') || '[]'); },
  save(notes) { localStorage.setItem('pensly-notes', JSON.stringify(notes)); },
};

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

$('new-note').onclick = newNote;
$('contact').onclick = contactSupport;
$('title').oninput = edit;
$('body').oninput = edit;

if (window.__PENSLY_SHELL__) {
  const meta = window.__PENSLY_BRIDGE__?.metadata;
  $('shell-status').textContent =
    `Running in the Pensly desktop shell (window "${meta?.currentWindow?.label}")`;
}

render();
