// Files that are no Volkswriter 3 documents get vw3's message and are not converted until the
// reader asks for it; then they convert as vw3 --force converts them. A document of UTF-8 text
// gets vw3's hint.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { nonDocuments, utf8Document } from './documents.mjs';
import {
  catchDownloads, fileUrl, frameWords, keepArtefact, launchBrowser, newPage, openSite, pageTexts, pick,
  requireSite, requireVw3, samplePath, tempDir, vw3, waitState,
} from './harness.mjs';

requireSite();
requireVw3();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const dir = tempDir('non-documents');
function write(name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

for (const { name, bytes, what } of nonDocuments()) {
  test(`${what} is refused with vw3's message, and converts when asked`, async () => {
    const file = write(name, bytes);
    const refused = vw3(['html'], file, { allowed: true });
    assert.equal(refused.status, 1);
    assert.equal(refused.stderr,
      `vw3: ${name}: does not look like a Volkswriter 3 document (use --force to convert it anyway)\n`);

    const page = await newPage(browser);
    const download = await catchDownloads(browser, page);
    await openSite(page, fileUrl(`${requireSite()}/index.html`));
    assert.equal(await pick(page, file), 'refused');
    const texts = await pageTexts(page);
    assert.equal(texts.message, `${name}: does not look like a Volkswriter 3 document`);
    assert.equal(texts.action, 'Convert it anyway');
    assert.equal(texts.name, name);
    assert.deepEqual(await frameWords(page), []);
    assert.deepEqual(await page.$$eval('#downloads button', (buttons) => buttons.map((b) => b.disabled)),
      [true, true, true, true]);
    // The module's report and what it makes of the file, as vw3 info has them.
    await page.waitForFunction(() => document.getElementById('info').textContent !== '');
    assert.equal((await pageTexts(page)).info.split('\n').slice(1).join('\n'),
      vw3(['info'], file).toString().split('\n').slice(1).join('\n'));
    keepArtefact(`refused-${name.replace(/[^A-Za-z0-9]+/g, "-")}.png`, await page.screenshot());

    await page.click('#message-action');
    assert.equal(await waitState(page, ['shown', 'error']), 'shown');
    assert.equal((await pageTexts(page)).message, '');
    const words = vw3(['text', '--no-wrap', '--force'], file).toString().split(/\s+/).filter(Boolean);
    assert.deepEqual(await frameWords(page), words);
    for (const format of ['html', 'text']) {
      const saved = await download(format);
      assert.ok(saved.bytes.equals(vw3([format, '--force'], file)), `${what}: ${format} differs from vw3 --force`);
    }
    // The next document is judged afresh.
    assert.equal(await pick(page, samplePath('short')), 'shown');
    assert.equal((await pageTexts(page)).message, '');
    assert.deepEqual(page.problems, []);
    download.close();
    await page.close();
  });
}

test('UTF-8 text gets the hint that vw3 gives, and is shown', async () => {
  const file = write('greetings.vw3', utf8Document());
  assert.match(vw3(['text'], file, { allowed: true }).stderr,
    /^vw3: greetings\.vw3 looks like UTF-8 text: --charset UTF-8 may be wanted\n$/);
  const page = await newPage(browser);
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
  assert.equal(await pick(page, file), 'shown');
  assert.equal((await pageTexts(page)).message,
    'greetings.vw3 looks like UTF-8 text, which this page does not decode: vw3 --charset UTF-8 converts it');
  const words = vw3(['text', '--no-wrap'], file).toString().split(/\s+/).filter(Boolean);
  assert.deepEqual(await frameWords(page), words);
  assert.deepEqual(page.problems, []);
  await page.close();
});
