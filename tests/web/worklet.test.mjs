// The worklet's processor, run in Node against the built DSP, block by block as the audio
// thread runs it: what it feeds the DSP and plays, the level-matched bypass, the meter's
// peak and clip, and its end.
// Environment: MIRELINE_WEB_SITE (the built page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const site = process.env.MIRELINE_WEB_SITE;
const kRate = 48000;
const kBlock = 128;
const module = new WebAssembly.Module(fs.readFileSync(path.join(site, 'mireline.wasm')));

// A processor, its messages out, and a way to run it over a signal.
function processor(channels = 1, normalized = [0.5, 0.6, 0.5]) {
  const scope = { WebAssembly, Float32Array, Error, Math };
  const sent = [];
  scope.AudioWorkletProcessor = class { constructor() { this.port = { postMessage: (m) => sent.push(m) }; } };
  scope.registerProcessor = (name, Processor) => { scope.Processor = Processor; };
  vm.runInNewContext(fs.readFileSync(path.join(site, 'worklet.js'), 'utf8'), scope);
  const node = new scope.Processor({ processorOptions: { module, channels, sampleRate: kRate, normalized } });
  const tell = (message) => node.port.onmessage({ data: message });
  // Runs the signals (one array per channel) through; gives the output and the DSP's own.
  const run = (signals) => {
    const frames = signals[0].length;
    const out = signals.map(() => new Float32Array(frames));
    const wet = signals.map(() => new Float32Array(frames));
    for (let at = 0; at < frames; at += kBlock) {
      const input = signals.map((s) => s.slice(at, at + kBlock));
      const output = signals.map(() => new Float32Array(kBlock));
      assert.equal(node.process([input], [output]), true);
      input.forEach((block, c) => assert.deepEqual(node.inputs[c], block, `block at ${at}: the DSP's input`));
      output.forEach((block, c) => { out[c].set(block, at); wet[c].set(node.outputs[c], at); });
    }
    return { out, wet };
  };
  return { node, tell, run, sent };
}

const rms = (x, from = 0) => Math.sqrt(x.subarray(from).reduce((sum, v) => sum + v * v, 0) / (x.length - from));
const tone = (frames, size, hz = 440) => Float32Array.from({ length: frames }, (_, i) => size * Math.sin((2 * Math.PI * hz * i) / kRate));

test('the processor plays the DSP\'s output of its input, channel by channel', () => {
  const { run } = processor(2);
  const signals = [tone(kBlock * 20, 0.5), tone(kBlock * 20, 0.25, 1000)];
  const { out, wet } = run(signals);
  assert.deepEqual(out, wet);
  assert.notDeepEqual(out[0], signals[0]);
  assert.ok(rms(out[1]) > 0.01);
});

// Noise through the phaser held still (amount 0), which makes it 3 dB louder or so.
test('bypass plays the dry input: as it is, or at the wet level when matched', () => {
  let seed = 3;
  const noise = Float32Array.from({ length: kRate * 8 }, () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return 0.2 * (seed / 2 ** 31 - 1);
  });
  const signals = [noise];
  const settled = kRate * 5;  // the running levels follow within a second or two
  const still = [0.5, 0, 0.5];
  for (const matched of [false, true]) {
    const { wet } = processor(1, still).run(signals);
    const bypassed = processor(1, still);
    bypassed.tell({ type: 'bypass', on: true, matched });
    const { out } = bypassed.run(signals);
    if (!matched) assert.deepEqual(out[0], signals[0], 'unmatched bypass is the dry sound, bit for bit');
    else {
      const db = 20 * Math.log10(rms(out[0], settled) / rms(wet[0], settled));
      assert.ok(Math.abs(db) < 0.5, `matched bypass is ${db.toFixed(2)} dB from the wet level`);
      assert.ok(Math.abs(20 * Math.log10(rms(signals[0], settled) / rms(wet[0], settled))) > 1, 'the levels differ unmatched');
    }
  }
});

test('the probe reports the peak since the last probe and whether it went over full scale', () => {
  const { tell, run, sent } = processor();
  const cases = [
    { name: 'quiet', size: 0.1, clipped: false },
    { name: 'over full scale', size: 0.9, clipped: true },  // dry plus wet passes 1
    { name: 'quiet again', size: 0.1, clipped: false },
  ];
  for (const c of cases) {
    run([new Float32Array(kBlock * 100)]);  // the stages ring down from the case before
    tell({ type: 'probe' });
    const { out } = run([tone(kBlock * 200, c.size, 250)]);
    tell({ type: 'probe' });
    const probe = sent.at(-1);
    const peak = out[0].reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    assert.equal(probe.peak, peak, `${c.name}: peak`);
    assert.equal(probe.clipped, c.clipped, `${c.name}: clip (peak ${peak})`);
  }
});

test('after its end the processor holds nothing and asks not to run again', () => {
  const { node, tell, run } = processor();
  run([tone(kBlock * 4, 0.5)]);
  tell({ type: 'end' });
  assert.equal(node.process([[new Float32Array(kBlock)]], [[new Float32Array(kBlock)]]), false);
  assert.equal(node.dsp, null);
  assert.equal(node.inputs, null);
  assert.equal(node.port.onmessage, null);
});
