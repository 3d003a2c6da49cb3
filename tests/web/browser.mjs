// What the browser tests share: the built page served on 127.0.0.1 by the test itself,
// Debian's Chromium on it, a record of every console error, failed request and request
// to anywhere else, and the files the tests make.
// Environment: MIRELINE_WEB_SITE (the built page).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export const kRate = 48000;
const site = process.env.MIRELINE_WEB_SITE;

// 32-bit float WAV of one channel's samples, or of interleaved ones.
export function floatWav(samples, channels = 1, rate = kRate) {
  const bytes = Buffer.alloc(44 + samples.length * 4);
  bytes.write('RIFF', 0); bytes.writeUInt32LE(36 + samples.length * 4, 4); bytes.write('WAVEfmt ', 8);
  bytes.writeUInt32LE(16, 16); bytes.writeUInt16LE(3, 20); bytes.writeUInt16LE(channels, 22);
  bytes.writeUInt32LE(rate, 24); bytes.writeUInt32LE(rate * 4 * channels, 28); bytes.writeUInt16LE(4 * channels, 32);
  bytes.writeUInt16LE(32, 34); bytes.write('data', 36); bytes.writeUInt32LE(samples.length * 4, 40);
  Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength).copy(bytes, 44);
  return bytes;
}

export function dataChunk(bytes) {
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString('latin1', at, at + 4) === 'data') return bytes.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A served page in its own browser. open() starts both and loads the page; close() ends
// them and removes the work folder.
export class PageUnderTest {
  constructor() {
    this.work = fs.mkdtempSync(path.join(os.tmpdir(), 'mireline-web-'));
    this.downloads = path.join(this.work, 'downloads');
    this.problems = [];
  }

  async open({ width = 1360, height = 900, beforeLoad = null } = {}) {
    this.server = http.createServer((request, response) => {
      const file = path.join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname.replace(/\/$/, '/index.html')));
      if (!file.startsWith(site) || !fs.existsSync(file)) { response.writeHead(404).end(); return; }
      const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
      fs.createReadStream(file).pipe(response);
    });
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = `http://127.0.0.1:${this.server.address().port}`;
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      `--user-data-dir=${path.join(this.work, 'profile')}`];
    if (process.getuid() === 0) args.push('--no-sandbox');
    this.browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args,
      defaultViewport: { width, height } });
    this.page = await this.browser.newPage();
    const page = this.page;
    page.on('console', (m) => { if (m.type() === 'error') this.problems.push(`console: ${m.text()}`); });
    page.on('pageerror', (e) => this.problems.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => this.problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('request', (r) => {
      if (!r.url().startsWith(this.origin) && !r.url().startsWith('blob:') && !r.url().startsWith('data:'))
        this.problems.push(`outside request: ${r.url()}`);
    });
    if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: this.downloads });
    await this.reload();
    return page;
  }

  async reload() {
    await this.page.goto(this.origin + '/', { waitUntil: 'load' });
    await this.page.waitForSelector('body[data-ready=true]');
  }

  async close() {
    await this.browser?.close();
    this.server?.close();
    fs.rmSync(this.work, { recursive: true, force: true });
  }

  file(name, bytes) {
    const file = path.join(this.work, name);
    if (bytes !== undefined) fs.writeFileSync(file, bytes);
    return file;
  }

  async typeValue(title, text) {
    const field = await this.page.$(`.control[data-title="${title}"] input[type=text]`);
    await field.click({ clickCount: 3 });
    await field.type(text);
    await field.press('Enter');
  }

  shown(title) { return this.page.$eval(`.control[data-title="${title}"] input[type=text]`, (e) => e.value); }

  // Uploads a file and waits until the page has taken or refused it; gives the message
  // ('' when taken).
  async upload(file) {
    const handled = () => document.body.dataset.filesHandled ?? '0';
    const before = await this.page.evaluate(handled);
    const input = await this.page.$('#file');
    await input.uploadFile(file);
    await this.page.waitForFunction((b) => (document.body.dataset.filesHandled ?? '0') !== b, { timeout: 60000 }, before);
    return this.page.$eval('#message', (e) => e.textContent);
  }

  async play() {
    await this.page.click('#play');
    await this.page.waitForFunction(() => document.getElementById('play').textContent === 'Stop');
  }

  async stop() {
    await this.page.click('#play');
    await this.page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
  }

  // Clicks Download and gives the file once it is complete.
  async downloadRender(name) {
    const target = path.join(this.downloads, name);
    fs.rmSync(target, { force: true });
    await this.page.click('#download');
    const deadline = Date.now() + 120000;
    while (!(fs.existsSync(target) && !fs.existsSync(target + '.crdownload') && fs.statSync(target).size > 44)) {
      if (Date.now() > deadline) throw new Error(`no download ${name}: ${fs.readdirSync(this.downloads, { recursive: true })}`);
      await sleep(50);
    }
    await this.page.waitForFunction(() => !document.getElementById('download').disabled);
    return fs.readFileSync(target);
  }
}
