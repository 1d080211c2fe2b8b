// The site's converter as it ships (converter.js: the worker's script and the WebAssembly), run
// under Node in a worker-like context and spoken to with the page's messages: its outputs equal
// vw3's for the samples under every option, its traces are the samples' committed ones, its
// report is vw3 info's, and it judges non-documents as vw3 does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import vm from 'node:vm';

import { everyByteDocument, largeDocument, nonDocuments, utf8Document } from './documents.mjs';
import { requireSite, requireVw3, samplePath, SAMPLES, SOURCE_DIR, tempDir, vw3 } from './harness.mjs';

const site = requireSite();
requireVw3();

function shipped() {
  const context = { self: {} };
  vm.runInNewContext(fs.readFileSync(path.join(site, 'converter.js'), 'utf8'), context);
  return context.self.qxvw3Converter;
}

// The worker's script in a context that looks like a dedicated worker's: it gets the page's
// messages through onmessage and answers through postMessage.
async function startWorker(charsets) {
  const { worker, wasm } = shipped();
  const replies = [];
  let wake = null;
  const scope = {
    importScripts() {},
    location: { href: 'blob:null/worker' },
    postMessage(message) {
      replies.push(message);
      if (wake) wake();
    },
    console, performance, WebAssembly, TextDecoder, TextEncoder, setTimeout, clearTimeout,
  };
  scope.self = scope;
  vm.createContext(scope);
  vm.runInContext(worker, scope);
  const module = await WebAssembly.compile(Buffer.from(wasm, 'base64'));
  const nextReply = async () => {
    while (replies.length === 0) await new Promise((resolve) => { wake = resolve; });
    wake = null;
    return replies.shift();
  };
  scope.onmessage({ data: { type: 'init', module, charsets } });
  const ready = await nextReply();
  // Sends a message; returns its answer, and for a conversion the output pieces before it.
  const ask = async (message) => {
    scope.onmessage({ data: message });
    const outputs = [];
    for (;;) {
      const reply = await nextReply();
      if (reply.type !== 'output') return { reply, outputs };
      outputs.push(reply);
    }
  };
  return { ready, ask };
}

let worker;
let jobs = 0;

async function open(name, bytes) {
  const copy = new Uint8Array(bytes).buffer; // the page transfers its own copy
  return (await worker.ask({ type: 'open', name, bytes: copy })).reply;
}

async function convert(format, options = {}) {
  jobs += 1;
  const o = { charset: 'CP437', commands: false, wrap: true, width: 0, ...options };
  const { reply, outputs } = await worker.ask({ type: 'convert', job: jobs, format, options: o });
  for (const piece of outputs) assert.equal(piece.job, jobs);
  return { error: reply.error, bytes: Buffer.concat(outputs.map((p) => Buffer.from(p.bytes))), outputs };
}

// vw3's options for the page's.
function flags(options) {
  const f = [];
  if (options.charset) f.push('--charset', options.charset);
  if (options.commands) f.push('--commands');
  if (options.wrap === false) f.push('--no-wrap');
  if (options.width) f.push('--width', String(options.width));
  return f;
}

before(async () => {
  worker = await startWorker(['CP437', 'KOI8-R', 'CP850', 'NO-SUCH-CHARSET']);
});

test('the site embeds the converter that was built, with the worker after its loader', () => {
  const { worker: source, wasm } = shipped();
  const built = process.env.QXVW3_WEB_CONVERTER;
  assert.ok(built, 'QXVW3_WEB_CONVERTER is not set');
  assert.ok(Buffer.from(wasm, 'base64').equals(fs.readFileSync(built.replace(/\.js$/, '.wasm'))));
  assert.ok(source.startsWith(fs.readFileSync(built, 'utf8')));
  assert.ok(source.endsWith(fs.readFileSync(path.join(SOURCE_DIR, 'web/page/worker.js'), 'utf8')));
});

test('the converter offers its formats and the character sets it knows', () => {
  const plain = (x) => JSON.parse(JSON.stringify(x)); // out of the worker's realm
  assert.deepEqual(plain(worker.ready.formats.map((f) => [f.name, f.extension, f.type.split(';')[0]])), [
    ['text', '.txt', 'text/plain'], ['html', '.html', 'text/html'], ['markdown', '.md', 'text/markdown'],
    ['trace', '.trace', 'text/plain']]);
  assert.deepEqual(plain(worker.ready.charsets), ['CP437', 'KOI8-R', 'CP850']);
});

describe('the samples', () => {
  const variants = [{}, { commands: true }, { wrap: false }, { width: 40 }, { width: 10, commands: true },
    { charset: 'CP850' }, { charset: 'CP1252', commands: true }];
  for (const name of SAMPLES) {
    test(`${name}: every format under every option as vw3 writes it`, async () => {
      const file = samplePath(name);
      const opened = await open(`${name}.vw3`, fs.readFileSync(file));
      assert.deepEqual([opened.error, opened.judged, opened.utf8], ['', 2, false]);
      for (const format of ['html', 'text', 'markdown', 'trace']) {
        for (const options of variants) {
          const out = await convert(format, options);
          assert.equal(out.error, '');
          // vw3 refuses an option its format does not use (the text lines are text's alone,
          // the trace takes none of them); the converter's output is then the same
          // without it.
          const given = format === 'text' ? options
            : format === 'trace' ? {}
              : { charset: options.charset, commands: options.commands };
          assert.ok(out.bytes.equals(vw3([format, ...flags(given)], file)),
            `${name}: ${format} ${flags(options).join(' ')} differs from vw3's ${flags(given).join(' ')}`);
        }
      }
    });

    test(`${name}: the trace is the committed one`, async () => {
      await open(`${name}.vw3`, fs.readFileSync(samplePath(name)));
      const out = await convert('trace');
      assert.ok(out.bytes.equals(fs.readFileSync(path.join(SOURCE_DIR, 'samples', `${name}.trace`))));
    });

    test(`${name}: the report is vw3 info's`, async () => {
      await open(`${name}.vw3`, fs.readFileSync(samplePath(name)));
      const { reply } = await worker.ask({ type: 'info' });
      const lines = reply.text.split('\n');
      assert.equal(lines[0], 'module QXVW3 (linked in)');
      assert.equal(lines.slice(1).join('\n'), vw3(['info'], samplePath(name)).toString().split('\n').slice(1).join('\n'));
    });
  }
});

describe('documents made here', () => {
  const dir = tempDir('converter');
  const write = (name, bytes) => {
    fs.writeFileSync(path.join(dir, name), bytes);
    return path.join(dir, name);
  };

  test('an empty document', async () => {
    const file = write('empty.vw3', Buffer.alloc(0));
    assert.equal((await open('empty.vw3', Buffer.alloc(0))).error, '');
    for (const format of ['html', 'text', 'markdown', 'trace']) {
      assert.ok((await convert(format)).bytes.equals(vw3([format], file)), format);
    }
  });

  test('every byte, in some character sets (the browser tests check every one the page offers)', async () => {
    const bytes = everyByteDocument();
    const file = write('bytes.vw3', bytes);
    await open('bytes.vw3', bytes);
    for (const charset of ['CP437', 'CP850', 'KOI8-R']) {
      for (const format of ['html', 'text']) {
        assert.ok((await convert(format, { charset })).bytes.equals(vw3([format, '--charset', charset], file)),
          `${format} in ${charset}`);
      }
    }
  });

  test('what is no document is judged as vw3 judges it, and still converts', async () => {
    for (const { name, bytes, what } of nonDocuments()) {
      const file = write(name, bytes);
      const refused = vw3(['html'], file, { allowed: true });
      assert.equal(refused.status, 1);
      assert.match(refused.stderr, /does not look like a Volkswriter 3 document/);
      assert.equal((await open(name, bytes)).judged, 0, what);
      assert.ok((await convert('html')).bytes.equals(vw3(['html', '--force'], file)), what);
    }
  });

  test('UTF-8 text is noticed, as vw3 notices it', async () => {
    const bytes = utf8Document();
    const file = write('utf8.vw3', bytes);
    const opened = await open('utf8.vw3', bytes);
    assert.equal(opened.utf8, true);
    assert.notEqual(opened.judged, 0);
    assert.match(vw3(['text'], file, { allowed: true }).stderr, /looks like UTF-8 text/);
    assert.equal((await open('plain.vw3', Buffer.from('Plain ASCII text.\r\n'))).utf8, false);
  });

  test('a document of 3 MiB comes in pieces, with the position read so far', async () => {
    const bytes = largeDocument(3 << 20, 7);
    const file = write('large.vw3', bytes);
    await open('large.vw3', bytes);
    const out = await convert('html');
    assert.ok(out.outputs.length > 10, `${out.outputs.length} pieces`);
    const positions = out.outputs.map((p) => p.position);
    assert.ok(positions.every((p, i) => i === 0 || p >= positions[i - 1]), 'positions go back');
    assert.ok(positions[0] < bytes.length / 4 && positions.at(-1) > bytes.length / 2, 'positions do not follow the reading');
    assert.ok(out.bytes.equals(vw3(['html'], file)));
  });

  test('errors are answered, not thrown', async () => {
    await open('short.vw3', fs.readFileSync(samplePath('short')));
    assert.match((await convert('html', { charset: 'NO-SUCH-CHARSET' })).error, /NO-SUCH-CHARSET/);
    assert.equal((await convert('text', { width: 5 })).error, 'bad width 5 (10 to 1000 columns)');
    assert.equal((await convert('odt')).error, "unknown format 'odt'");
    // and the converter goes on working
    assert.ok((await convert('html')).bytes.equals(vw3(['html'], samplePath('short'))));
  });
});
