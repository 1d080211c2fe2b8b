// vw3's choices in the page: every character set offered decodes every byte as vw3 does, showing
// commands shows them in the frame and in every download, and the text lines follow --no-wrap and
// --width. Changing the character set or the commands converts the view again; the text lines
// only change the text download.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { everyByteDocument } from './documents.mjs';
import {
  catchDownloads, fileUrl, frameWords, launchBrowser, newPage, openSite, pageTexts, pick, requireSite,
  requireVw3, samplePath, tempDir, vw3,
} from './harness.mjs';

requireSite();
requireVw3();

let browser;
let page;
let download;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A fresh page for each test: Chromium lets a page start only so many downloads of its own.
async function freshPage() {
  if (page) {
    assert.deepEqual(page.problems, []);
    download.close();
    await page.close();
  }
  page = await newPage(browser);
  download = await catchDownloads(browser, page);
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
}

const shownCount = () => page.evaluate(() => Number(document.body.dataset.shown || 0));

// Changes a control and waits for the view that follows it.
async function reconverted(change) {
  const before = await shownCount();
  await change();
  await page.waitForFunction((n) => Number(document.body.dataset.shown || 0) > n
    && document.body.dataset.state === 'shown', { polling: 20, timeout: 30000 }, before);
}

async function expectDownload(format, vw3Format, args, file) {
  const saved = await download(format);
  const expected = vw3([vw3Format, ...args], file);
  assert.ok(saved.bytes.equals(expected), `${format} differs from vw3 ${vw3Format} ${args.join(' ')}`);
}

test('every character set offered decodes every byte as vw3 does', async () => {
  const file = path.join(tempDir('charsets'), 'bytes.vw3');
  fs.writeFileSync(file, everyByteDocument());
  await freshPage();
  const offered = await page.$$eval('#charset option', (options) => options.map((o) => o.value));
  assert.equal(offered[0], 'CP437', 'the default is vw3\'s');
  assert.ok(offered.length >= 4, `only ${offered.join(', ')} offered`);
  for (const charset of offered) {
    await freshPage();
    assert.equal(await pick(page, file), 'shown');
    if (charset !== 'CP437') await reconverted(() => page.select('#charset', charset));
    const words = vw3(['text', '--no-wrap', '--charset', charset], file).toString().split(/\s+/).filter(Boolean);
    assert.deepEqual(await frameWords(page), words, `the frame in ${charset}`);
    await expectDownload('html', 'html', ['--charset', charset], file);
    await expectDownload('text', 'text', ['--charset', charset], file);
  }
  // Back to the default: the document converts again, as at first.
  await reconverted(() => page.select('#charset', 'CP437'));
  await expectDownload('text', 'text', [], file);
  assert.deepEqual(page.problems, []);
});

test('commands and rulers shown, in the frame and in every download', async () => {
  const file = samplePath('report');
  await freshPage();
  assert.equal(await pick(page, file), 'shown');
  const visibleCommands = () => page.evaluate(() => {
    const doc = document.getElementById('view').contentDocument;
    return [...doc.querySelectorAll('.command, .ruler')]
      .filter((e) => doc.defaultView.getComputedStyle(e).display !== 'none').map((e) => e.textContent);
  });
  assert.deepEqual(await visibleCommands(), []);
  await reconverted(() => page.click('#commands'));
  const shown = await visibleCommands();
  assert.ok(shown.some((t) => t.startsWith('..TWFMT 002')), `commands shown: ${shown.join(' | ')}`);
  assert.ok(shown.some((t) => t.startsWith('...  table to be redrawn')), 'the comment is not shown');
  const words = vw3(['text', '--no-wrap', '--commands'], file).toString().split(/\s+/).filter(Boolean);
  assert.deepEqual(await frameWords(page), words);
  for (const format of ['html', 'text', 'markdown']) await expectDownload(format, format, ['--commands'], file);
  await reconverted(() => page.click('#commands'));
  assert.deepEqual(await visibleCommands(), []);
  await expectDownload('html', 'html', [], file);
  assert.deepEqual(page.problems, []);
});

test('text lines as laid out, one per paragraph, or at most N columns', async () => {
  const file = samplePath('letter');
  await freshPage();
  assert.equal(await pick(page, file), 'shown');
  const views = await shownCount();
  await expectDownload('text', 'text', [], file);
  await page.click('input[name="wrap"][value="none"]');
  await expectDownload('text', 'text', ['--no-wrap'], file);
  await page.click('input[name="wrap"][value="width"]');
  for (const width of ['40', '10', '1000']) {
    await page.$eval('#width', (input, w) => { input.value = w; }, width);
    await expectDownload('text', 'text', ['--width', width], file);
  }
  // The width does nothing to the other formats (vw3 refuses it for them).
  await expectDownload('markdown', 'markdown', [], file);
  // The view stays: it does not depend on the text lines.
  assert.equal(await shownCount(), views);
  // A width vw3 refuses is refused.
  await page.$eval('#width', (input) => { input.value = '5'; });
  const saved = await page.evaluate(() => document.body.dataset.saved);
  await page.click('#downloads button[data-format="text"]');
  assert.equal((await pageTexts(page)).message, 'The width of text lines is 10 to 1000 columns.');
  assert.equal(await page.evaluate(() => document.body.dataset.saved), saved);
  await page.click('input[name="wrap"][value="layout"]');
  await expectDownload('text', 'text', [], file);
  assert.deepEqual(page.problems, []);
});
