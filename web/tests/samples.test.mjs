// The samples in the page, from disk (file://, the picker) and from a static server (http, the
// picker and ?open=): the frame shows the document's words and attributes, every download equals
// vw3's output for the same file byte for byte, the page names the file, its size and the
// module's report as vw3 info has them. A screenshot of each sample is kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  catchDownloads, fileUrl, frameWords, keepArtefact, launchBrowser, newPage, openSite, pageTexts, pick,
  requireSite, requireVw3, samplePath, SAMPLES, serve, siteWithDocuments, vw3, waitState,
} from './harness.mjs';

requireSite();
requireVw3();

// Text that the frame must show inside an element, and how that element must look.
const ATTRIBUTES = {
  short: [
    { text: 'do not', selector: 'b', style: ['fontWeight', /^(bold|[6-9]00)$/] },
  ],
  letter: [
    { text: 'Survey of the Old Granary, Harbour Road, Falmouth', selector: 'u', style: ['textDecorationLine', /underline/] },
    { text: 'st', selector: 'sup', style: ['verticalAlign', /^super$/] },
    { text: '2', selector: 'sub', style: ['verticalAlign', /^sub$/] },
    { text: 'before', selector: 'b', style: ['fontWeight', /^(bold|[6-9]00)$/] },
    { text: 'before', selector: 'i', style: ['fontStyle', /^italic$/] },
    { text: '\u00a31,800 and \u00a32,400', selector: 'span.attr-12', style: ['textDecorationStyle', /^double$/] },
  ],
  report: [
    { text: 'Summary', selector: 'b', style: ['fontWeight', /^(bold|[6-9]00)$/] },
    { text: '28 %', selector: 'span.attr-12', style: ['textDecorationStyle', /^double$/] },
    { text: 'see the table', selector: 'u', style: ['textDecorationLine', /underline/] },
    { text: 'max', selector: 'sub', style: ['verticalAlign', /^sub$/] },
    { text: 'The figures are provisional.', selector: 'i', style: ['fontStyle', /^italic$/] },
    { text: 'is cracked at two joints and spills onto the wall below.', selector: 'span.mark',
      style: ['backgroundColor', /^rgb\(255, 255, 136\)$/] },
  ],
};

function findStyled(page, { text, selector, style }) {
  return page.evaluate((t, s, property) => {
    const doc = document.getElementById('view').contentDocument;
    const normal = (x) => x.replace(/\s+/g, ' ').trim();
    const found = [...doc.querySelectorAll(s)].find((e) => normal(e.textContent) === t);
    return found ? doc.defaultView.getComputedStyle(found)[property] : null;
  }, text, selector, style[0]);
}

async function checkShown(page, name) {
  const file = samplePath(name);
  const texts = await pageTexts(page);
  assert.equal(texts.name, `${name}.vw3`);
  assert.match(texts.size, new RegExp(`^${fs.statSync(file).size.toLocaleString('en')} bytes`));
  assert.equal(texts.message, '');
  // vw3 info's report, whose first line names the module vw3 loaded.
  const info = vw3(['info'], file).toString().split('\n').slice(1).join('\n');
  assert.equal(texts.info.split('\n').slice(1).join('\n'), info);
  assert.match(texts.info.split('\n')[0], /^module QXVW3 \(linked in\)$/);
  const words = vw3(['text', '--no-wrap'], file).toString().split(/\s+/).filter(Boolean);
  assert.deepEqual(await frameWords(page), words);
  for (const expected of ATTRIBUTES[name]) {
    const value = await findStyled(page, expected);
    assert.notEqual(value, null, `${name}: no ${expected.selector} holding "${expected.text}"`);
    assert.match(value, expected.style[1], `${name}: "${expected.text}" has ${expected.style[0]} ${value}`);
  }
}

const FORMATS = [
  ['html', 'html', '.html'],
  ['text', 'text', '.txt'],
  ['markdown', 'markdown', '.md'],
  ['trace', 'trace', '.trace'],
];

async function checkDownloads(download, name) {
  for (const [button, format, extension] of FORMATS) {
    const saved = await download(button);
    assert.equal(saved.name, `${name}${extension}`);
    const expected = vw3([format], samplePath(name));
    assert.ok(saved.bytes.equals(expected), `${name}: the ${format} download differs from vw3 ${format}`);
  }
}

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  const documents = {};
  for (const name of SAMPLES) documents[`documents/${name}.vw3`] = fs.readFileSync(samplePath(name));
  documents['documents/old files/the memo.vw3'] = fs.readFileSync(samplePath('short'));
  server = await serve(siteWithDocuments(documents));
});
after(async () => {
  await browser?.close();
  await server?.close();
});

describe('from disk, with the file picker', () => {
  for (const name of SAMPLES) {
    test(name, async () => {
      const page = await newPage(browser);
      const download = await catchDownloads(browser, page);
      await openSite(page, fileUrl(`${requireSite()}/index.html`));
      assert.equal(await pick(page, samplePath(name)), 'shown');
      await checkShown(page, name);
      keepArtefact(`${name}.png`, await page.screenshot());
      await checkDownloads(download, name);
      assert.deepEqual(page.problems, []);
      download.close();
      await page.close();
    });
  }
});

describe('from a static server', () => {
  for (const name of SAMPLES) {
    test(`${name} with the file picker`, async () => {
      const page = await newPage(browser);
      const download = await catchDownloads(browser, page);
      await openSite(page, server.url);
      assert.equal(await pick(page, samplePath(name)), 'shown');
      await checkShown(page, name);
      await checkDownloads(download, name);
      assert.deepEqual(page.problems, []);
      download.close();
      await page.close();
    });

    test(`${name} by ?open=`, async () => {
      const page = await newPage(browser);
      const download = await catchDownloads(browser, page);
      await page.goto(`${server.url}index.html?open=documents/${name}.vw3`);
      assert.equal(await waitState(page, ['shown', 'error']), 'shown');
      await checkShown(page, name);
      keepArtefact(`${name}.open.png`, await page.screenshot());
      await checkDownloads(download, name);
      assert.ok(server.requests.includes(`/documents/${name}.vw3`));
      assert.deepEqual(page.problems, []);
      download.close();
      await page.close();
    });
  }

  test('a name with blanks, in a folder, by ?open=', async () => {
    const page = await newPage(browser);
    await page.goto(`${server.url}?open=${encodeURIComponent('documents/old files/the memo.vw3')}`);
    assert.equal(await waitState(page, ['shown', 'error']), 'shown');
    assert.equal((await pageTexts(page)).name, 'the memo.vw3');
    const words = vw3(['text', '--no-wrap'], samplePath('short')).toString().split(/\s+/).filter(Boolean);
    assert.deepEqual(await frameWords(page), words);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('a document opened by ?open= that is not there', async () => {
    const page = await newPage(browser);
    await page.goto(`${server.url}index.html?open=documents/missing.vw3`);
    assert.equal(await waitState(page, ['shown', 'error']), 'error');
    assert.equal((await pageTexts(page)).message, 'missing.vw3: 404 Not Found');
    await page.close();
  });
});

test('?open= from disk says that it needs a server', async () => {
  const page = await newPage(browser);
  await page.goto(`${fileUrl(`${requireSite()}/index.html`)}?open=short.vw3`);
  await waitState(page, 'idle');
  await page.waitForFunction(() => !document.getElementById('message').hidden);
  assert.match((await pageTexts(page)).message, /^\?open=short\.vw3 works only when the page is served over http/);
  await page.close();
});

// Drops a file, made in the page from the bytes of a sample, on the page or on the document's frame.
function drop(page, where, file) {
  return page.evaluate((place, name, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], name));
    const target = place === 'frame' ? document.getElementById('view').contentDocument.body : document.body;
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
    }
  }, where, path.basename(file), fs.readFileSync(file).toString('base64'));
}

test('documents dropped on the page and on the document shown', async () => {
  const page = await newPage(browser);
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
  for (const [where, name] of [['page', 'letter'], ['frame', 'short'], ['frame', 'report']]) {
    const views = await page.evaluate(() => Number(document.body.dataset.shown || 0));
    await drop(page, where, samplePath(name));
    await page.waitForFunction((n) => Number(document.body.dataset.shown || 0) > n, { polling: 20 }, views);
    assert.equal((await pageTexts(page)).name, `${name}.vw3`, `dropped on the ${where}`);
    const words = vw3(['text', '--no-wrap'], samplePath(name)).toString().split(/\s+/).filter(Boolean);
    assert.deepEqual(await frameWords(page), words);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});
