// The viewer on a phone held upright (390 px): the page itself never scrolls sideways, the
// document's prose wraps inside its frame, and a drawn block keeps each row on one line with its
// strokes at one x, scrolling sideways as one piece; a 100-column table's last word can be
// scrolled into view. The text-line controls say that they are for the saved text. A screenshot
// of each view is kept.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import {
  fileUrl, keepArtefact, launchBrowser, newPage, openSite, pick, requireSite, samplePath, tempDir,
} from './harness.mjs';

requireSite();

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const WIDTH = 390;

// A 100-column layout line, then prose and a table filling the 100 columns whose last word is
// "Zanzibar", in code page 437.
function wideDocument() {
  const ruler = `\xfa\\${'-'.repeat(99)}/\x14\r\n`;
  const prose = 'Prose in a wide layout still wraps to the screen of a phone, line after line, as any'
    + '\r\nreader expects of text that was never lined up.\x14\r\n\r\n';
  const inner = ' The first word of this row is far from its last';
  const row = `\xb3${inner}${' '.repeat(98 - inner.length - 9)}Zanzibar \xb3\x14\r\n`;
  const table = `\xda${'\xc4'.repeat(98)}\xbf\x14\r\n${row}\xc0${'\xc4'.repeat(98)}\xd9\x14\r\n`;
  return Buffer.from(ruler + prose + table, 'latin1');
}

// What the frame's document looks like: every paragraph with text, how many lines it takes and
// its right edge, the x of each character with a vertical stroke, and the last word once
// scrolled into view.
function measureFrame(page) {
  return page.evaluate(() => {
    const frame = document.getElementById('view');
    const doc = frame.contentDocument;
    const win = frame.contentWindow;
    const horizontal = new Set([0x2500, 0x2501, 0x2550]);
    const paragraphs = [];
    let last = null;
    for (const p of doc.querySelectorAll('p')) {
      if (p.getClientRects().length === 0 || !p.textContent) continue;
      const tops = new Set();
      const strokes = [];
      let right = -Infinity;
      const walker = doc.createTreeWalker(p, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf('Zanzibar');
        if (at >= 0) last = { node, at, p };
        for (let k = 0; k < node.data.length; k += 1) {
          const c = node.data.charCodeAt(k);
          if (c === 32) continue;
          const range = doc.createRange();
          range.setStart(node, k);
          range.setEnd(node, k + 1);
          const r = range.getClientRects()[0];
          if (!r) continue;
          tops.add(Math.round(r.top));
          right = Math.max(right, r.right);
          if (c >= 0x2500 && c <= 0x257f && !horizontal.has(c)) strokes.push(r.left);
        }
      }
      paragraphs.push({ drawn: p.closest('div.drawn') !== null, lines: tops.size, right, strokes });
    }
    let seen = null;
    if (last) {
      const scroller = last.p.closest('div.drawn');
      if (scroller) scroller.scrollLeft = scroller.scrollWidth;
      last.p.scrollIntoView({ block: 'center' });
      const range = doc.createRange();
      range.setStart(last.node, last.at);
      range.setEnd(last.node, last.at + 8);
      const box = range.getBoundingClientRect();
      const hit = doc.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
      seen = { left: box.left, right: box.right, hit: hit !== null && last.p.contains(hit) };
    }
    return {
      pageWidth: document.documentElement.clientWidth,
      pageScrollWidth: document.documentElement.scrollWidth,
      frameWidth: doc.documentElement.clientWidth,
      frameScrollWidth: doc.documentElement.scrollWidth,
      innerWidth: win.innerWidth,
      paragraphs,
      seen,
    };
  });
}

// The drawings: runs of paragraphs with strokes, each row's strokes as far as the first row's.
function drawings(paragraphs) {
  const runs = [];
  let open = false;
  for (const p of paragraphs) {
    if (p.strokes.length === 0) {
      open = false;
      continue;
    }
    if (!open) runs.push([]);
    runs[runs.length - 1].push(p);
    open = true;
  }
  return runs;
}

async function viewAtPhoneWidth(file, name) {
  const page = await newPage(browser, { width: WIDTH, height: 844 });
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
  assert.equal(await pick(page, file), 'shown');
  const m = await measureFrame(page);
  keepArtefact(`phone-${name}.png`, await page.screenshot());
  assert.deepEqual(page.problems, []);
  await page.close();
  assert.ok(m.pageScrollWidth <= m.pageWidth, `${name}: the page is ${m.pageScrollWidth} px wide in ${m.pageWidth}`);
  assert.ok(m.frameScrollWidth <= m.frameWidth, `${name}: the document is ${m.frameScrollWidth} px wide in ${m.frameWidth}`);
  let wrapped = 0;
  for (const [i, p] of m.paragraphs.entries()) {
    if (p.drawn) assert.equal(p.lines, 1, `${name}: drawn paragraph ${i} takes ${p.lines} lines`);
    else {
      assert.ok(p.right <= m.frameWidth + 0.5, `${name}: prose paragraph ${i} reaches ${p.right} of ${m.frameWidth}`);
      if (p.lines > 1) wrapped += 1;
    }
  }
  assert.ok(wrapped > 0, `${name}: no prose wraps`);
  return m;
}

test('the report on a phone: its box and table whole, their strokes at one x, prose wrapped', async () => {
  const m = await viewAtPhoneWidth(samplePath('report'), 'report');
  const runs = drawings(m.paragraphs);
  assert.deepEqual(runs.map((r) => [r.length, r[0].strokes.length]), [[3, 2], [7, 4]]);
  for (const run of runs) {
    for (const row of run) {
      assert.ok(row.drawn);
      assert.equal(row.strokes.length, run[0].strokes.length);
      row.strokes.forEach((x, s) => assert.ok(Math.abs(x - run[0].strokes[s]) < 0.01, `stroke ${s} at ${x}, first row ${run[0].strokes[s]}`));
    }
  }
});

test('a 100-column table on a phone scrolls sideways to its last word', async () => {
  const file = path.join(tempDir('phone'), 'wide.vw3');
  fs.writeFileSync(file, wideDocument());
  const m = await viewAtPhoneWidth(file, 'wide');
  const runs = drawings(m.paragraphs);
  assert.deepEqual(runs.map((r) => [r.length, r[0].strokes.length]), [[3, 2]]);
  assert.ok(m.seen, 'the last word is in the document');
  assert.ok(m.seen.left >= -0.5 && m.seen.right <= m.innerWidth + 0.5, `the last word at ${m.seen.left} to ${m.seen.right}`);
  assert.ok(m.seen.hit, 'the last word is what the frame shows there');
});

test('the text-line controls say that they are for the saved text', async () => {
  const page = await newPage(browser, { width: WIDTH, height: 844 });
  await openSite(page, fileUrl(`${requireSite()}/index.html`));
  const said = await page.evaluate(() => {
    const set = document.getElementById('wrapping');
    const note = document.getElementById(set.getAttribute('aria-describedby'));
    return { legend: set.querySelector('legend').textContent, note: note ? note.textContent : '' };
  });
  assert.match(said.legend, /Save as Text/);
  assert.match(said.note.replace(/\s+/g, ' '), /saved text only/);
  await page.close();
});
