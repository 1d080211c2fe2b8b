// A 64 MiB document in the page: it converts in the worker with a progress bar, its first page is
// shown within 2 seconds, the rest only as the reader scrolls towards it, no task on the page's
// main thread takes 200 ms or more, and the HTML and text saved equal vw3's. The times of the
// conversion in the browser and of vw3 are printed (bench/README.md reports them).
//
// QXVW3_WEB_LARGE_DOCUMENT names another document to use; QXVW3_WEB_LARGE_MIB sets the size of
// the generated one (64 by default).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { largeDocument } from './documents.mjs';
import {
  catchDownloads, fileUrl, frameWords, keepArtefact, launchBrowser, newPage, openSite, pick, requireSite,
  requireVw3, samplePath, sha256, tempDir, vw3 as runVw3, waitState,
} from './harness.mjs';

requireSite();
const vw3 = requireVw3();

const FIRST_PAGE_MS = 2000;
const LONGEST_TASK_MS = 200;

const dir = tempDir('large');
let file = process.env.QXVW3_WEB_LARGE_DOCUMENT;
if (!file) {
  file = path.join(dir, 'large.vw3');
  fs.writeFileSync(file, largeDocument(Number(process.env.QXVW3_WEB_LARGE_MIB || 64) << 20));
}
const size = fs.statSync(file).size;

// vw3 into a file, timed: its output's hash and the best of two runs.
function native(format) {
  const out = path.join(dir, `native.${format}`);
  let best = Infinity;
  for (let run = 0; run < 2; run += 1) {
    const start = process.hrtime.bigint();
    const done = spawnSync(vw3, [format, '-o', out, path.basename(file)], { cwd: path.dirname(file) });
    assert.equal(done.status, 0, String(done.stderr));
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
  }
  const hash = sha256(fs.readFileSync(out));
  fs.rmSync(out);
  return { hash, milliseconds: best };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test(`a document of ${(size / 1048576).toFixed(0)} MiB`, async () => {
  const page = await newPage(browser, { width: 1200, height: 900 });
  const download = await catchDownloads(browser, page);
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
  // Every long task and long animation frame from now on, and the progress bar every 20 ms.
  await page.evaluate(() => {
    window.longest = [];
    for (const type of ['longtask', 'long-animation-frame']) {
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.longest.push({ type, duration: entry.duration });
      }).observe({ type, buffered: true });
    }
    window.progressSeen = [];
    setInterval(() => {
      const bar = document.getElementById('progress');
      if (!bar.hidden) window.progressSeen.push([bar.value, bar.max]);
    }, 20);
  });

  const start = Date.now();
  await (await page.$('#file')).uploadFile(file);
  await page.waitForFunction(() => {
    const doc = document.getElementById('view').contentDocument;
    return doc.body !== null && doc.body.querySelectorAll('p').length >= 20;
  }, { polling: 10, timeout: 60000 });
  const firstPage = Date.now() - start;
  assert.ok(firstPage < FIRST_PAGE_MS, `the first page came after ${firstPage} ms`);
  // The reader sees the first page and the bar while the rest converts.
  if (await page.evaluate(() => document.body.dataset.state === 'converting')) {
    keepArtefact('large.converting.png', await page.screenshot());
  }

  assert.equal(await waitState(page, ['shown', 'error'], 240000), 'shown');
  const browserHtml = await page.$eval('#progress-text', (e) => Number(e.dataset.milliseconds));
  const progress = await page.evaluate(() => window.progressSeen);
  const between = progress.filter(([value, max]) => value > 0 && value < max && max === progress[0][1]);
  assert.ok(between.length >= 2, `the progress bar showed ${JSON.stringify(progress.slice(0, 8))}`);
  assert.ok(progress.every(([value], i) => i === 0 || value >= progress[i - 1][0]), 'the progress went back');
  assert.equal(progress[0][1], size);
  keepArtefact('large.png', await page.screenshot());

  // Paged: the frame holds a few screens, not the document.
  const written = async () => page.$eval('#view', (f) => f.dataset.written.split('/').map(Number));
  const [shownPieces, allPieces] = await written();
  assert.ok(shownPieces < allPieces / 20, `${shownPieces} of ${allPieces} pieces written before any scrolling`);
  let last = shownPieces;
  for (let turn = 0; turn < 8; turn += 1) {
    await page.evaluate(() => {
      const root = document.getElementById('view').contentDocument.scrollingElement;
      root.scrollTop = root.scrollHeight;
    });
    await page.waitForFunction((n) => Number(document.getElementById('view').dataset.written.split('/')[0]) > n,
      { polling: 20, timeout: 10000 }, last);
    [last] = await written();
  }
  assert.ok(last < allPieces, 'the whole document was laid out');

  // Saved: the view's HTML as it came, and a text conversion of its own.
  const html = await download('html');
  const text = await download('text', 240000);
  const browserText = await page.$eval('#progress-text', (e) => Number(e.dataset.milliseconds));
  const nativeHtml = native('html');
  const nativeText = native('text');
  assert.equal(sha256(html.bytes), nativeHtml.hash, 'the HTML differs from vw3 html');
  assert.equal(sha256(text.bytes), nativeText.hash, 'the text differs from vw3 text');

  const longest = await page.evaluate(() => window.longest);
  const worst = longest.reduce((m, e) => (e.duration > m.duration ? e : m), { type: 'none', duration: 0 });
  assert.ok(worst.duration < LONGEST_TASK_MS, `a ${worst.type} of ${Math.round(worst.duration)} ms`);
  assert.deepEqual(page.problems, []);

  const mib = (size / 1048576).toFixed(1);
  const ratio = (a, b) => (a / b).toFixed(2);
  console.log(`# ${mib} MiB, HTML ${(html.bytes.length / 1048576).toFixed(1)} MiB: first page after ${firstPage} ms; `
    + `longest main-thread task ${Math.round(worst.duration)} ms (${worst.type})`);
  console.log(`# conversion in the browser: html ${browserHtml} ms, text ${browserText} ms; `
    + `vw3: html ${Math.round(nativeHtml.milliseconds)} ms, text ${Math.round(nativeText.milliseconds)} ms; `
    + `browser / vw3: html ${ratio(browserHtml, nativeHtml.milliseconds)}, text ${ratio(browserText, nativeText.milliseconds)}`);
  download.close();
  await page.close();
});

test('another document opened while a large one converts replaces it', async () => {
  const page = await newPage(browser);
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
  await (await page.$('#file')).uploadFile(file);
  await page.waitForFunction(() => document.body.dataset.state === 'converting', { polling: 10 });
  assert.equal(await pick(page, samplePath('short')), 'shown');
  assert.equal(await page.$eval('#document-name', (e) => e.textContent), 'short.vw3');
  const words = runVw3(['text', '--no-wrap'], samplePath('short')).toString().split(/\s+/).filter(Boolean);
  assert.deepEqual(await frameWords(page), words);
  assert.equal(await page.$eval('#progress', (e) => e.hidden), true);
  // Nothing of the large document comes after it.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await frameWords(page), words);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'shown');
  assert.deepEqual(page.problems, []);
  await page.close();
});
