// What the browser build's tests share: the paths ctest gives them, vw3 to compare with, the
// system Chromium driven by puppeteer-core, a static file server, and downloads caught as files.
//
// A test file that lacks what it needs (Chromium, puppeteer-core, the site, vw3) says why and
// exits with status 77, which ctest counts as a skip.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

export const SOURCE_DIR = process.env.QXVW3_SOURCE_DIR || path.resolve(import.meta.dirname, '../..');
export const SITE = process.env.QXVW3_WEB_SITE || '';
export const SAMPLES = ['letter', 'report', 'short'];
export const ARTEFACTS = process.env.QXVW3_WEB_ARTEFACTS || path.join(os.tmpdir(), 'qxvw3-browser-artefacts');

export function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(77);
}

export function samplePath(name) { return path.join(SOURCE_DIR, 'samples', `${name}.vw3`); }

export function sha256(bytes) { return crypto.createHash('sha256').update(bytes).digest('hex'); }

// Temporary folders, removed when the test file ends, whatever its outcome.
const temporary = [];
process.on('exit', () => {
  for (const dir of temporary) fs.rmSync(dir, { recursive: true, force: true });
});
export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `qxvw3-${prefix}-`));
  temporary.push(dir);
  return dir;
}

function executable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// ---- vw3 ----------------------------------------------------------------------------------

export function vw3Path() {
  return process.env.QXVW3_VW3 || process.env.QXVW3_VW3_DEFAULT || '';
}

export function requireVw3() {
  const vw3 = vw3Path();
  if (!vw3) skip('no native vw3 to compare with: set QXVW3_VW3, or configure with -DQXVW3_VW3=PATH');
  if (!executable(vw3)) skip(`vw3 ${vw3} is not there (build it first)`);
  return vw3;
}

// Runs vw3 in the file's directory with the bare file name, as the page sees a file: the names in
// the outputs are then the same. Returns its standard output; throws when it fails, unless
// allowed is given, and then returns {status, stdout, stderr}.
export function vw3(args, file, { allowed = false } = {}) {
  const run = spawnSync(requireVw3(), [...args, path.basename(file)], {
    cwd: path.dirname(file), maxBuffer: 1 << 30, encoding: 'buffer',
  });
  if (allowed) return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString() };
  if (run.status !== 0) throw new Error(`vw3 ${args.join(' ')} ${file}: exit ${run.status}: ${run.stderr}`);
  return run.stdout;
}

// ---- Chromium -----------------------------------------------------------------------------

export function chromiumPath() {
  const given = process.env.QXVW3_CHROMIUM || process.env.QXVW3_CHROMIUM_DEFAULT;
  if (given) return executable(given) ? given : '';
  for (const dir of (process.env.PATH || '/usr/bin:/bin').split(':').filter(Boolean)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const candidate = path.join(dir, name);
      if (executable(candidate)) return candidate;
    }
  }
  return '';
}

export function requireSite() {
  if (!SITE || !fs.existsSync(path.join(SITE, 'index.html'))) {
    skip(`no site at ${SITE || '(QXVW3_WEB_SITE unset)'}: run web/build first`);
  }
  return SITE;
}

function loadPuppeteer() {
  const modules = process.env.QXVW3_WEB_NODE_MODULES || path.join(import.meta.dirname, 'node_modules');
  try {
    return createRequire(path.join(modules, 'index.js'))('puppeteer-core');
  } catch (error) {
    skip(`puppeteer-core is not installed in ${modules} (npm ci, with web/package-lock.json): ${error.code}`);
    return null;
  }
}

// Headless Chromium with a fresh profile; the sandbox is left only when running as root, where
// Chromium refuses it.
export async function launchBrowser() {
  const chromium = chromiumPath();
  if (!chromium) skip('Chromium not found: set QXVW3_CHROMIUM, or install chromium (tools/install-packages web)');
  const puppeteer = loadPuppeteer();
  const profile = tempDir('chromium-profile');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true, userDataDir: profile, args, protocolTimeout: 240000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// A page whose console errors, failed requests and page errors are kept: a page that works has
// none of them.
export async function newPage(browser, { width = 1100, height = 850 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') page.problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => page.problems.push(`request failed: ${request.url()} ${request.failure()?.errorText}`));
  return page;
}

export async function waitState(page, states, timeout = 30000) {
  const wanted = Array.isArray(states) ? states : [states];
  await page.waitForFunction((w) => w.includes(document.body.dataset.state), { timeout, polling: 20 }, wanted);
  return page.evaluate(() => document.body.dataset.state);
}

export async function openSite(page, url) {
  await page.goto(url);
  await waitState(page, 'idle');
}

// Opens a file with the page's file picker and waits until it is shown or refused.
export async function pick(page, file) {
  const input = await page.$('#file');
  await input.uploadFile(file);
  return waitState(page, ['shown', 'refused', 'error']);
}

// What the page says: message, name, size, the module's report.
export function pageTexts(page) {
  return page.evaluate(() => ({
    message: document.getElementById('message').hidden ? '' : document.getElementById('message-text').textContent,
    action: document.getElementById('message-action').hidden ? '' : document.getElementById('message-action').textContent,
    name: document.getElementById('document-name').textContent,
    size: document.getElementById('document-size').textContent,
    info: document.getElementById('info').textContent,
  }));
}

// The words of the document as the frame renders them: its text as a reader sees it (hidden
// command lines left out), split at white space.
export function frameWords(page) {
  return page.evaluate(() => {
    const body = document.getElementById('view').contentDocument.body;
    return body ? body.innerText.split(/\s+/).filter(Boolean) : [];
  });
}

// Downloads: Chromium saves each under its id in dir; download(page, format) presses the page's
// button for the format and returns the saved file's suggested name and bytes.
export async function catchDownloads(browser, page) {
  const dir = tempDir('downloads');
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
  const names = new Map();
  const finished = new Map();
  const waiters = [];
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' && event.state !== 'canceled') return;
    finished.set(event.guid, event.state);
    for (const w of waiters.splice(0)) w();
  });
  const download = async (format, timeout = 120000) => {
    const before = new Set(finished.keys());
    await page.click(`#downloads button[data-format="${format}"]`);
    const deadline = Date.now() + timeout;
    for (;;) {
      const guid = [...finished.keys()].find((g) => !before.has(g));
      if (guid) {
        if (finished.get(guid) !== 'completed') throw new Error(`the ${format} download was cancelled`);
        const file = path.join(dir, guid);
        const bytes = fs.readFileSync(file);
        fs.rmSync(file);
        return { name: names.get(guid), bytes };
      }
      if (Date.now() > deadline) throw new Error(`no ${format} download within ${timeout} ms`);
      await new Promise((resolve) => {
        waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
  };
  download.close = () => fs.rmSync(dir, { recursive: true, force: true });
  return download;
}

// ---- A static file server -----------------------------------------------------------------

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.vw3': 'application/octet-stream' };

// Serves the files of dir on 127.0.0.1, as any static file server would; requests lists every
// path asked for.
export function serve(dir) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    requests.push(decodeURIComponent(url.pathname));
    const file = path.join(dir, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    const target = fs.existsSync(file) && fs.statSync(file).isDirectory() ? path.join(file, 'index.html') : file;
    if (!target.startsWith(dir) || !fs.existsSync(target)) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(target)] || 'application/octet-stream' });
    fs.createReadStream(target).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        requests,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
      });
    });
  });
}

// A copy of the site with documents beside it, as an archive that lists its files might host them.
export function siteWithDocuments(documents) {
  const dir = tempDir('site');
  fs.cpSync(requireSite(), dir, { recursive: true });
  for (const [name, bytes] of Object.entries(documents)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  return dir;
}

export function fileUrl(file) { return `file://${file}`; }

export function keepArtefact(name, bytes) {
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTEFACTS, name), bytes);
}
