// The worklet's looping sound, run in Node against the built DSP: a sound shorter than a
// render quantum (or than half of one) keeps coming round, sample for sample.
// Environment: MIRELINE_WEB_SITE (the built page).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const site = process.env.MIRELINE_WEB_SITE;

function loadProcessor() {
  const scope = { WebAssembly, Float32Array, Error, String };
  scope.AudioWorkletProcessor = class { constructor() { this.port = {}; } };
  scope.registerProcessor = (name, processor) => { scope.processor = processor; };
  vm.runInNewContext(fs.readFileSync(path.join(site, 'worklet.js'), 'utf8'), scope);
  return scope.processor;
}

test('a looping sound of any length feeds the DSP its samples in turn', () => {
  const Processor = loadProcessor();
  const module = new WebAssembly.Module(fs.readFileSync(path.join(site, 'mireline.wasm')));
  for (const frames of [1, 40, 63, 64, 127, 128, 200]) {
    const sound = [Float32Array.from({ length: frames }, (_, k) => (k + 1) / 256)];
    const node = new Processor({
      processorOptions: { module, sound, sampleRate: 48000, normalized: [0.5, 0.5, 0.5], loop: true },
    });
    const out = [new Float32Array(128)];
    for (let block = 0; block < 5; ++block) {
      node.process([], [out]);
      const start = block * 128;
      const fed = node.inputs[0];
      for (let i = 0; i < 128; ++i) {
        assert.equal(fed[i], sound[0][(start + i) % frames], `${frames} frames, block ${block}, sample ${i}`);
      }
      assert.ok(out[0].every(Number.isFinite), `${frames} frames, block ${block}: output not finite`);
    }
  }
});
