// The viewer page: opens a document (picker, drop, or ?open=NAME over http), has the worker
// convert it, shows the HTML writer's output in a sandboxed frame a few screens at a time, and
// saves any format the converter has as a file assembled from the worker's pieces.
//
// Nothing of the document is ever inserted as markup into this page: names, messages and the
// module's report go in as text, and the document's HTML only into its own frame, which runs
// no script.
'use strict';

/* global qxvw3Converter */ // converter.js: {worker: the worker's source, wasm: base64}

// The character sets offered: the ones whose decoding in the browser build was found to equal
// vw3's (glibc's iconv) byte for byte; the browser tests check every one of them. UTF-8 is not
// among them: glibc takes bytes F8 to FD for the start of a sequence and waits for its rest,
// the browser's iconv refuses them at once, so the two put U+FFFD in different places.
const CHARSETS = [
  ['CP437', 'CP437 (PC, the default)'],
  ['CP850', 'CP850 (PC, Western Europe)'],
  ['CP866', 'CP866 (PC, Cyrillic)'],
  ['CP1250', 'CP1250 (Windows, Central Europe)'],
  ['CP1251', 'CP1251 (Windows, Cyrillic)'],
  ['CP1252', 'CP1252 (Windows, Western Europe)'],
  ['ISO-8859-1', 'ISO-8859-1 (Latin-1)'],
  ['ISO-8859-2', 'ISO-8859-2 (Latin-2)'],
  ['ISO-8859-15', 'ISO-8859-15 (Latin-9)'],
  ['KOI8-R', 'KOI8-R'],
];

// How much of the document's HTML goes into the frame at a time, and how far below the visible
// part the frame is kept filled: a large document is laid out as the reader reaches it.
const WRITE_BYTES = 64 * 1024;
const WRITE_MILLISECONDS = 40;
const SCREENS_AHEAD = 2;

// Output is gathered into Blobs of this size as it comes, so that saving a large document copies
// nothing much at once.
const BLOB_BYTES = 4 * 1024 * 1024;

const $ = (id) => document.getElementById(id);

class Gathered {
  constructor() {
    this.blobs = [];
    this.batch = [];
    this.batchBytes = 0;
  }

  add(bytes) {
    this.batch.push(bytes);
    this.batchBytes += bytes.length;
    if (this.batchBytes >= BLOB_BYTES) this.seal();
  }

  seal() {
    if (this.batch.length === 0) return;
    this.blobs.push(new Blob(this.batch));
    this.batch = [];
    this.batchBytes = 0;
  }

  blob(type) {
    this.seal();
    return new Blob(this.blobs, { type });
  }
}

function formatSize(bytes) {
  const exact = `${bytes.toLocaleString('en')} byte${bytes === 1 ? '' : 's'}`;
  if (bytes < 1024) return exact;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${exact} (${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]})`;
}

// "dir/memo.vw3" -> "memo", as vw3 names the files it writes into a directory.
function stem(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// ---- The worker ---------------------------------------------------------------------------

class Cancelled extends Error {}

// The worker and the requests it has not answered yet, in order: it answers them one by one.
class Converter {
  constructor(wasmModule, onReady, onFailure) {
    this.wasmModule = wasmModule;
    this.onReady = onReady;
    this.onFailure = onFailure;
    this.url = URL.createObjectURL(new Blob([qxvw3Converter.worker], { type: 'text/javascript' }));
    this.jobs = 0;
    this.start();
  }

  start() {
    this.worker = new Worker(this.url);
    this.pending = []; // {type, resolve, reject, job, onOutput}
    this.documentId = 0; // the document the worker holds
    this.started = false;
    this.worker.onmessage = (event) => this.receive(event.data);
    this.worker.onerror = (event) => {
      event.preventDefault();
      if (!this.started) {
        // A worker that cannot start would not start when tried again.
        this.worker.terminate();
        this.onFailure(new Error(`The converter's Worker could not start${event.message ? `: ${event.message}` : ''}`));
        return;
      }
      this.fail(new Error(`The converter stopped: ${event.message || 'unknown error'}`));
    };
    this.worker.postMessage({ type: 'init', module: this.wasmModule, charsets: CHARSETS.map(([name]) => name) });
  }

  busy() { return this.pending.length > 0; }

  // Stops whatever the worker is doing: a new document or new options make it pointless.
  cancel() {
    if (!this.busy()) return;
    this.worker.terminate();
    const pending = this.pending;
    this.start();
    for (const p of pending) p.reject(new Cancelled('cancelled'));
  }

  fail(error) {
    this.worker.terminate();
    const pending = this.pending;
    this.start();
    for (const p of pending) p.reject(error);
  }

  receive(message) {
    if (message.type === 'ready') {
      this.started = true;
      // A restarted worker is ready again; the page is built once.
      const onReady = this.onReady;
      this.onReady = null;
      if (onReady) onReady(message);
      return;
    }
    if (message.type === 'output') {
      const head = this.pending[0];
      if (head && head.job === message.job) head.onOutput(message.bytes, message.position);
      return;
    }
    const head = this.pending.shift();
    if (head) head.resolve(message);
  }

  request(message, transfer = [], onOutput = null) {
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject, job: message.job, onOutput });
      this.worker.postMessage(message, transfer);
    });
  }

  async open(doc) {
    if (this.documentId === doc.id) return doc.opened;
    const bytes = await doc.blob.arrayBuffer();
    const opened = await this.request({ type: 'open', name: doc.name, bytes }, [bytes]);
    this.documentId = doc.id;
    doc.opened = opened;
    return opened;
  }

  info() { return this.request({ type: 'info' }); }

  convert(format, options, onOutput) {
    this.jobs += 1;
    return this.request({ type: 'convert', job: this.jobs, format, options }, [], onOutput);
  }
}

// ---- The view -----------------------------------------------------------------------------

// The document's HTML, written into a fresh sandboxed frame as it comes, but only as far as the
// reader can soon see: the rest waits until the frame is scrolled towards it.
class View {
  constructor(onWritten) {
    const old = $('view');
    const frame = old.cloneNode(false);
    old.replaceWith(frame);
    this.frame = frame;
    this.doc = frame.contentDocument;
    this.doc.open();
    this.decoder = new TextDecoder('utf-8');
    this.pieces = [];
    this.next = 0; // the first piece not written yet
    this.finished = false;
    this.closed = false;
    this.scheduled = false;
    this.onWritten = onWritten;
    const pump = () => this.schedule();
    frame.contentWindow.addEventListener('scroll', pump, { passive: true });
    frame.contentWindow.addEventListener('resize', pump);
    listenForDrops(frame.contentWindow);
  }

  add(bytes) {
    this.pieces.push(bytes);
    this.onWritten(this.next, this.pieces.length);
    this.schedule();
  }

  finish() {
    this.finished = true;
    this.schedule();
  }

  schedule() {
    if (this.scheduled || this.closed) return;
    this.scheduled = true;
    setTimeout(() => {
      this.scheduled = false;
      this.pump();
    }, 0);
  }

  // Whether the frame holds less than a few screens below what is shown.
  wantsMore() {
    const root = this.doc.scrollingElement || this.doc.documentElement;
    if (!root || !this.doc.body) return true;
    return root.scrollHeight - (root.scrollTop + root.clientHeight) < SCREENS_AHEAD * root.clientHeight + 1;
  }

  pump() {
    if (this.closed) return;
    const start = performance.now();
    while (this.next < this.pieces.length && this.wantsMore()) {
      let text = '';
      for (let size = 0; this.next < this.pieces.length && size < WRITE_BYTES; this.next += 1) {
        size += this.pieces[this.next].length;
        text += this.decoder.decode(this.pieces[this.next], { stream: true });
        this.pieces[this.next] = null; // in the frame now; the download has its own copy
      }
      this.doc.write(text);
      this.onWritten(this.next, this.pieces.length);
      if (performance.now() - start > WRITE_MILLISECONDS) {
        this.schedule(); // the rest in a later task: the page stays responsive
        return;
      }
    }
    if (this.finished && this.next === this.pieces.length) {
      this.doc.write(this.decoder.decode());
      this.doc.close();
      this.closed = true;
      this.onWritten(this.next, this.pieces.length);
    }
  }
}

// ---- The page -----------------------------------------------------------------------------

let converter = null;
let formats = [];
let current = null; // the open document: {id, name, blob, size, judged, utf8, forced}
let documents = 0;
let view = null; // {view, options, done}

function setState(state) { document.body.dataset.state = state; }

function showMessage(text, { error = false, action = null, onAction = null } = {}) {
  $('message').hidden = false;
  $('message').classList.toggle('error', error);
  $('message-text').textContent = text;
  const button = $('message-action');
  button.hidden = action === null;
  button.textContent = action || '';
  button.onclick = onAction;
}

function clearMessage() {
  $('message').hidden = true;
  $('message-text').textContent = '';
  $('message-action').hidden = true;
}

// The writers' options, as vw3's command line would give them.
function options() {
  const wrap = document.querySelector('input[name="wrap"]:checked').value;
  const width = Number($('width').value);
  return {
    charset: $('charset').value,
    commands: $('commands').checked,
    wrap: wrap !== 'none',
    width: wrap === 'width' ? width : 0,
  };
}

function sameViewOptions(a, b) { return a.charset === b.charset && a.commands === b.commands; }

// The progress bar follows the conversion running in the worker.
function progress(label, position, size) {
  $('progress').hidden = false;
  $('progress').max = Math.max(size, 1);
  $('progress').value = Math.min(position, size);
  const percent = size > 0 ? Math.floor((100 * Math.min(position, size)) / size) : 100;
  $('progress-text').textContent = `converting to ${label}: ${percent} %`;
}

function progressDone(label, milliseconds) {
  $('progress').hidden = true;
  const seconds = (milliseconds / 1000).toFixed(milliseconds < 10000 ? 2 : 1);
  $('progress-text').textContent = `converted to ${label} in ${seconds} s`;
  $('progress-text').dataset.milliseconds = String(Math.round(milliseconds));
}

function enableDownloads(on) {
  for (const button of $('downloads').querySelectorAll('button')) button.disabled = !on;
}

function reportError(error) {
  if (error instanceof Cancelled) return;
  setState('error');
  $('progress').hidden = true;
  showMessage(error.message || String(error), { error: true });
}

async function showInfo(doc) {
  const answer = await converter.info();
  if (current === doc) $('info').textContent = answer.text;
}

// Converts the open document to HTML into a new view.
async function showDocument(doc) {
  const o = options();
  const v = new View((written, total) => { $('view').dataset.written = `${written}/${total}`; });
  const saved = new Gathered();
  view = { view: v, saved, options: o, done: false };
  const mine = view;
  setState('converting');
  progress('HTML', 0, doc.size);
  const done = await converter.convert('html', o, (bytes, position) => {
    v.add(bytes);
    saved.add(bytes);
    progress('HTML', position, doc.size);
  });
  if (done.error) throw new Error(done.error);
  v.finish();
  mine.done = true;
  progressDone('HTML', done.milliseconds);
  if (current === doc && view === mine) {
    document.body.dataset.shown = String(Number(document.body.dataset.shown || 0) + 1);
    setState('shown');
  }
}

async function convertAndShow(doc) {
  try {
    await converter.open(doc);
    enableDownloads(true);
    await showDocument(doc);
    if (!$('info').textContent) await showInfo(doc);
  } catch (error) {
    reportError(error);
  }
}

async function openDocument(name, blob) {
  converter.cancel();
  documents += 1;
  const doc = { id: documents, name, blob, size: blob.size, forced: false };
  current = doc;
  view = null;
  clearMessage();
  enableDownloads(false);
  $('document-name').textContent = name;
  $('document-size').textContent = formatSize(blob.size);
  $('info').textContent = '';
  $('progress-text').textContent = '';
  setState('opening');
  try {
    const opened = await converter.open(doc);
    if (current !== doc) return;
    if (opened.error) throw new Error(opened.error);
    doc.judged = opened.judged;
    doc.utf8 = opened.utf8;
    if (doc.judged === 0) {
      // As vw3 says it, with a button where vw3 has --force.
      setState('refused');
      new View(() => {}).finish(); // an empty frame, not the last document
      showMessage(`${name}: does not look like a Volkswriter 3 document`, {
        action: 'Convert it anyway',
        onAction: () => {
          doc.forced = true;
          clearMessage();
          convertAndShow(doc);
        },
      });
      await showInfo(doc);
      return;
    }
    if (doc.utf8) {
      // vw3 says that --charset UTF-8 may be wanted; this page does not decode UTF-8.
      showMessage(`${name} looks like UTF-8 text, which this page does not decode: `
        + 'vw3 --charset UTF-8 converts it');
    }
    await convertAndShow(doc);
  } catch (error) {
    if (current === doc) reportError(error);
  }
}

// The view follows the character set and whether commands are shown.
function optionsChanged() {
  if (!current || (current.judged === 0 && !current.forced)) return;
  if (view && sameViewOptions(view.options, options())) return;
  converter.cancel();
  convertAndShow(current);
}

function save(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60 * 1000);
  const saved = Number(document.body.dataset.saved || 0) + 1;
  document.body.dataset.saved = String(saved);
}

async function download(format) {
  const doc = current;
  if (!doc) return;
  const o = options();
  if (o.wrap && o.width !== 0 && !(Number.isInteger(o.width) && o.width >= 10 && o.width <= 1000)) {
    showMessage('The width of text lines is 10 to 1000 columns.', { error: true });
    return;
  }
  const fileName = stem(doc.name) + format.extension;
  // The HTML of the view, when it is complete and made with these options.
  if (format.name === 'html' && view && view.done && sameViewOptions(view.options, o)) {
    save(view.saved.blob(format.type), fileName);
    return;
  }
  try {
    await converter.open(doc);
    const gathered = new Gathered();
    progress(format.label, 0, doc.size);
    const done = await converter.convert(format.name, o, (bytes, position) => {
      gathered.add(bytes);
      progress(format.label, position, doc.size);
    });
    if (done.error) throw new Error(done.error);
    progressDone(format.label, done.milliseconds);
    if (current === doc) save(gathered.blob(format.type), fileName);
  } catch (error) {
    if (current === doc) reportError(error);
  }
}

function buildControls(ready) {
  formats = ready.formats;
  const known = new Set(ready.charsets);
  const select = $('charset');
  select.textContent = '';
  for (const [name, label] of CHARSETS) {
    if (!known.has(name)) continue;
    const option = document.createElement('option');
    option.value = name;
    option.textContent = label;
    select.append(option);
  }
  const downloads = $('downloads');
  downloads.textContent = '';
  for (const format of formats) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = `Save as ${format.label}`;
    button.dataset.format = format.name;
    button.disabled = current === null;
    button.addEventListener('click', () => download(format));
    downloads.append(button);
  }
}

// Drops anywhere on the page, the document's frame included.
function listenForDrops(target) {
  target.addEventListener('dragover', (event) => {
    if (!event.dataTransfer || !Array.from(event.dataTransfer.types).includes('Files')) return;
    event.preventDefault();
    $('drop-hint').hidden = false;
  });
  target.addEventListener('dragleave', () => { $('drop-hint').hidden = true; });
  target.addEventListener('drop', (event) => {
    event.preventDefault();
    $('drop-hint').hidden = true;
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) openDocument(file.name, file);
  });
}

// index.html?open=NAME: a document of the same site.
async function openFromSite(name) {
  if (location.protocol === 'file:') {
    showMessage(`?open=${name} works only when the page is served over http: open the document with the picker.`,
      { error: true });
    return;
  }
  let url;
  try {
    url = new URL(name, location.href);
  } catch (error) {
    showMessage(`?open=${name}: not a file name`, { error: true });
    return;
  }
  if (url.origin !== location.origin) {
    showMessage(`?open=${name}: only documents of this site can be opened`, { error: true });
    return;
  }
  const base = decodeURIComponent(url.pathname.slice(url.pathname.lastIndexOf('/') + 1)) || name;
  try {
    const response = await fetch(url, { credentials: 'same-origin' });
    if (!response.ok) throw new Error(`${base}: ${response.status} ${response.statusText}`.trim());
    await openDocument(base, await response.blob());
  } catch (error) {
    reportError(error);
  }
}

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function main() {
  setState('starting');
  const wasmModule = await WebAssembly.compile(decodeBase64(qxvw3Converter.wasm));
  const ready = new Promise((resolve, reject) => {
    let starting = true;
    converter = new Converter(wasmModule, (message) => {
      starting = false;
      buildControls(message);
      resolve();
    }, (error) => {
      if (starting) reject(error);
      else reportError(error);
    });
  });
  await ready;
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (file) openDocument(file.name, file);
  });
  $('charset').addEventListener('change', optionsChanged);
  $('commands').addEventListener('change', optionsChanged);
  listenForDrops(window);
  setState('idle');
  const name = new URLSearchParams(location.search).get('open');
  if (name) await openFromSite(name);
}

main().catch(reportError);
