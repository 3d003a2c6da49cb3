// The preview server (web/preview.py) on a site folder of its own: the port it reports, a
// port that is taken, nothing served from outside the folder (links included), no folder
// listed, and a client that sends half a request cut off without holding up the others.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const server = path.join(path.dirname(new URL(import.meta.url).pathname), '../../web/preview.py');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mireline-preview-'));
const site = path.join(work, 'site');
let preview;
let origin;

// Starts the server; gives the process, its first line of output and how it ended, if it did.
function start(args) {
  const child = spawn('python3', [server, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { out: '', err: '' };
  child.stdout.on('data', (d) => { output.out += d; });
  child.stderr.on('data', (d) => { output.err += d; });
  const ready = new Promise((resolve) => {
    child.stdout.on('data', () => { if (output.out.includes('\n')) resolve(); });
    child.on('exit', resolve);
  });
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, output, ready, ended };
}

before(async () => {
  fs.mkdirSync(path.join(site, 'folder'), { recursive: true });
  fs.writeFileSync(path.join(site, 'index.html'), '<!doctype html><title>t</title>');
  fs.writeFileSync(path.join(site, 'mireline.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  fs.writeFileSync(path.join(site, 'folder', 'secret-name-inside.txt'), 'listed?');
  fs.writeFileSync(path.join(work, 'secret.txt'), 'outside the site');
  fs.mkdirSync(path.join(work, 'elsewhere'));
  fs.writeFileSync(path.join(work, 'elsewhere', 'file.txt'), 'outside the site');
  fs.symlinkSync(path.join(work, 'secret.txt'), path.join(site, 'link-out.txt'));
  fs.symlinkSync(path.join(work, 'elsewhere'), path.join(site, 'dir-out'));
  fs.symlinkSync('index.html', path.join(site, 'link-in.html'));
  preview = start([site, '0', '--request-timeout', '1']);
  await preview.ready;
  const port = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(preview.output.out)?.[1];
  assert.ok(port && Number(port) > 0, `no port in "${preview.output.out}" ${preview.output.err}`);
  origin = `http://127.0.0.1:${port}`;
});
after(() => {
  preview?.child.kill();
  fs.rmSync(work, { recursive: true, force: true });
});

// A raw request, for paths that fetch would tidy up; gives the status and the body.
function raw(request, { timeoutMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(new URL(origin).port), '127.0.0.1');
    let data = '';
    socket.setTimeout(timeoutMs, () => { socket.destroy(); reject(new Error('no answer')); });
    socket.on('data', (d) => { data += d; });
    socket.on('end', () => resolve({ status: Number(data.split(' ')[1]), body: data }));
    socket.on('error', reject);
    socket.write(request);
  });
}
const get = (target) => raw(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`);

test('the server reports the port it bound and serves the site with the right types', async () => {
  const page = await fetch(`${origin}/`);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /^text\/html/);
  assert.equal((await fetch(`${origin}/mireline.wasm`)).headers.get('content-type'), 'application/wasm');
  assert.equal((await fetch(`${origin}/link-in.html`)).status, 200, 'a link inside the site to a file inside it');
});

test('a port that is taken is said to be taken', async () => {
  const other = net.createServer().listen(0, '127.0.0.1');
  await new Promise((resolve) => other.on('listening', resolve));
  const taken = start([site, String(other.address().port)]);
  assert.equal(await taken.ended, 2);
  assert.match(taken.output.err, new RegExp(`port ${other.address().port} is taken`));
  other.close();
  const missing = start([path.join(work, 'no-such-site'), '0']);
  assert.equal(await missing.ended, 3);
  assert.match(missing.output.err, /is not a folder/);
  for (const args of [[], [site, '70000'], [site, 'eighty']]) {
    const usage = start(args);
    assert.equal(await usage.ended, 1, `usage: ${args.join(' ')}`);
  }
});

test('nothing outside the site is served, by path or by link, and no folder is listed', async () => {
  const cases = ['/../secret.txt', '/%2e%2e/secret.txt', '/..%2fsecret.txt', '/folder/../../secret.txt', `/${work}/secret.txt`,
    '//etc/passwd', '/link-out.txt', '/dir-out/file.txt', '/dir-out/', '/folder/', '/folder', '/index.html%00.txt'];
  for (const target of cases) {
    const { status, body } = await get(target);
    assert.equal(status, 404, target);
    assert.ok(!body.includes('outside the site') && !body.includes('secret-name-inside'), `${target}: ${body}`);
  }
});

test('a client that sends half a request is cut off, and others are served meanwhile', async () => {
  const cases = [
    { name: 'half a head', send: (s) => s.write('GET / HTTP/1.1\r\nHost: x\r\n') },
    { name: 'a byte now and then', send: (s) => { const t = setInterval(() => s.write('X'), 200); s.on('close', () => clearInterval(t)); } },
  ];
  for (const c of cases) {
    const started = Date.now();
    const socket = net.connect(Number(new URL(origin).port), '127.0.0.1');
    await new Promise((resolve) => socket.on('connect', resolve));
    c.send(socket);
    const closed = new Promise((resolve) => socket.on('close', resolve));
    socket.on('error', () => {});
    assert.equal((await get('/')).status, 200, `${c.name}: the others wait`);
    await Promise.race([closed, new Promise((_, reject) => setTimeout(() => reject(new Error(`${c.name}: still open`)), 5000))]);
    const seconds = (Date.now() - started) / 1000;
    assert.ok(seconds >= 0.9, `${c.name}: cut off after ${seconds} s, before its timeout`);  // never cut: the race above
  }
});
