// The page's Content-Security-Policy, from disk and over http: the page works within it, nothing
// it or the document's frame tries reaches another origin, and the policy is in force (without
// its allowances the page cannot start). The document's text and name are shown as text, never
// taken for markup.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  fileUrl, frameWords, launchBrowser, newPage, openSite, pageTexts, pick, requireSite, samplePath, serve,
  siteWithDocuments, tempDir, waitState,
} from './harness.mjs';

const site = requireSite();

let browser;
let elsewhere; // another origin, which no request may reach
let server;
before(async () => {
  browser = await launchBrowser();
  const other = tempDir('elsewhere');
  for (const name of ['x.png', 'x.css', 'x.js', 'data.txt', 'x.vw3']) fs.writeFileSync(path.join(other, name), 'x');
  elsewhere = await serve(other);
  server = await serve(siteWithDocuments({ 'short.vw3': fs.readFileSync(samplePath('short')) }));
});
after(async () => {
  await browser?.close();
  await elsewhere?.close();
  await server?.close();
});

const places = {
  'from disk': () => fileUrl(`${site}/index.html`),
  'over http': () => server.url,
};

// Everything the page or its frame might try to fetch from another origin, and what came of it.
function tryToReach(page, other) {
  return page.evaluate(async (base) => {
    const violations = [];
    const frame = document.getElementById('view').contentDocument;
    const note = (where) => (event) => violations.push(`${where} ${event.effectiveDirective}`);
    document.addEventListener('securitypolicyviolation', note('page'));
    frame.addEventListener('securitypolicyviolation', note('frame'));
    const load = (doc, tag, attributes) => new Promise((resolve) => {
      const element = doc.createElement(tag);
      element.onload = () => resolve('loaded');
      element.onerror = () => resolve('refused');
      Object.assign(element, attributes);
      (doc.body || doc.documentElement).append(element);
      setTimeout(() => resolve('nothing'), 3000);
    });
    const results = {};
    try {
      await fetch(`${base}data.txt`, { mode: 'no-cors' });
      results.fetch = 'loaded';
    } catch {
      results.fetch = 'refused';
    }
    results.image = await load(document, 'img', { src: `${base}x.png` });
    results.style = await load(document, 'link', { rel: 'stylesheet', href: `${base}x.css` });
    results.script = await load(document, 'script', { src: `${base}x.js` });
    results.frameImage = await load(frame, 'img', { src: `${base}x.png` });
    results.frameStyle = await load(frame, 'link', { rel: 'stylesheet', href: `${base}x.css` });
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { results, violations };
  }, other);
}

for (const [place, url] of Object.entries(places)) {
  describe(place, () => {
    test('the page works within its policy, and nothing reaches another origin', async () => {
      const page = await newPage(browser);
      await openSite(page, url());
      assert.equal(await pick(page, samplePath('short')), 'shown');
      assert.deepEqual(page.problems, [], 'the policy refused something the page needs');
      const { results, violations } = await tryToReach(page, elsewhere.url);
      assert.deepEqual(results, {
        fetch: 'refused', image: 'refused', style: 'refused', script: 'refused', frameImage: 'refused',
        frameStyle: 'refused',
      });
      for (const expected of ['page connect-src', 'page img-src', 'page style-src-elem', 'page script-src-elem',
        'frame img-src', 'frame style-src-elem']) {
        assert.ok(violations.includes(expected), `no ${expected} violation among ${violations.join(', ')}`);
      }
      assert.deepEqual(elsewhere.requests, []);
      await page.close();
    });

    // Without an allowance it needs, the page cannot start: the policy is not merely written down.
    for (const [allowance, pattern] of [[" 'wasm-unsafe-eval'", /WebAssembly/], [' worker-src blob:;', /Worker/]]) {
      test(`without ${allowance.trim().replace(/;$/, '')} the page cannot start`, async () => {
        const copy = siteWithDocuments({});
        const index = path.join(copy, 'index.html');
        const html = fs.readFileSync(index, 'utf8');
        const policy = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/)[1];
        assert.ok(policy.includes(allowance));
        fs.writeFileSync(index, html.replace(policy, policy.replace(allowance, '')));
        const local = place === 'over http' ? await serve(copy) : null;
        const page = await newPage(browser);
        await page.goto(local ? local.url : fileUrl(index));
        assert.equal(await waitState(page, ['idle', 'error']), 'error');
        assert.match((await pageTexts(page)).message, pattern);
        await page.close();
        await local?.close();
      });
    }
  });
}

test('?open= takes only documents of the same site', async () => {
  const page = await newPage(browser);
  await page.goto(`${server.url}index.html?open=${encodeURIComponent(`${elsewhere.url}x.vw3`)}`);
  await page.waitForFunction(() => !document.getElementById('message').hidden);
  assert.match((await pageTexts(page)).message, /only documents of this site can be opened$/);
  assert.deepEqual(elsewhere.requests, []);
  await page.close();
});

test('markup in a document and in its name is shown as text', async () => {
  const name = '<img src=x onerror=alert(1)> & <b>memo.vw3';
  const file = path.join(tempDir('markup'), name);
  fs.writeFileSync(file, 'A <script>alert("document")</script> and <b>not bold</b> &amp; more.\x14\r\n');
  const page = await newPage(browser);
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  await openSite(page, fileUrl(`${site}/index.html`));
  assert.equal(await pick(page, file), 'shown');
  assert.equal((await pageTexts(page)).name, name);
  const elements = await page.evaluate(() => {
    const frame = document.getElementById('view').contentDocument;
    return {
      page: document.querySelectorAll('img, b, script:not([src])').length,
      frame: frame.querySelectorAll('img, b, script').length,
      title: frame.title,
    };
  });
  // The frame's title is the document's first line as laid out (65 columns), as text.
  assert.deepEqual(elements, { page: 0, frame: 0, title: 'A <script>alert("document")</script> and <b>not bold</b> &amp;' });
  assert.deepEqual(await frameWords(page),
    ['A', '<script>alert("document")</script>', 'and', '<b>not', 'bold</b>', '&amp;', 'more.']);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});
