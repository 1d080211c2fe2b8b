// Writes the static site: the page's files as they are, and converter.js, which holds the worker's
// script (the converter's loader followed by page/worker.js) and the WebAssembly, base64, so
// that the page needs neither fetch nor a worker URL of its own (Chromium refuses both under
// file://).
//
//   node web/assemble.mjs --page web/page --converter BUILD/qxvw3_converter.js --out OUTDIR
import fs from 'node:fs';
import path from 'node:path';

function argument(name) {
  const i = process.argv.indexOf(name);
  if (i < 0 || i + 1 >= process.argv.length) {
    console.error(`assemble: missing ${name}`);
    process.exit(2);
  }
  return process.argv[i + 1];
}

const page = argument('--page');
const loader = argument('--converter');
const out = argument('--out');
const wasm = loader.replace(/\.js$/, '.wasm');

const workerSource = `${fs.readFileSync(loader, 'utf8')}\n${fs.readFileSync(path.join(page, 'worker.js'), 'utf8')}`;
const converter = [
  '// The converter of the viewer: the module, the document layer and the writers in WebAssembly.',
  '// Written by web/assemble.mjs.',
  "'use strict';",
  `self.qxvw3Converter = {\n  worker: ${JSON.stringify(workerSource)},\n  wasm: '${fs.readFileSync(wasm).toString('base64')}',\n};`,
  '',
].join('\n');

fs.mkdirSync(out, { recursive: true });
const written = [];
function write(name, content) {
  // A new file beside the old one, renamed over it: a server never hands out half a file.
  const target = path.join(out, name);
  fs.writeFileSync(`${target}.tmp`, content);
  fs.renameSync(`${target}.tmp`, target);
  written.push(name);
}
for (const name of ['index.html', 'viewer.css', 'viewer.js']) write(name, fs.readFileSync(path.join(page, name)));
write('converter.js', converter);
console.log(`assemble: ${written.join(', ')} in ${out}`);
