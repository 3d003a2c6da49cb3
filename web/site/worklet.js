// The phaser on the audio thread: the plug-in's DSP (mireline.wasm) over the sound it was
// given, in the render quantum's blocks of 128 samples. Everything process() touches is
// made in the constructor; a block allocates nothing.
class MirelineProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, sound, sampleRate: rate, normalized, loop } = options.processorOptions;
    this.dsp = new WebAssembly.Instance(module, {}).exports;
    this.sound = sound;
    this.frames = sound[0].length;
    this.loop = loop;
    this.position = 0;
    this.bypass = false;
    this.ended = false;
    const block = this.dsp.webBlock();
    const memory = this.dsp.memory.buffer;
    this.inputs = sound.map((_, c) => new Float32Array(memory, this.dsp.webInput(c), block));
    this.outputs = sound.map((_, c) => new Float32Array(memory, this.dsp.webOutput(c), block));
    // As a host activates the plug-in and then hands it the settings.
    if (!this.dsp.webStart(sound.length, rate)) throw new Error('the DSP does not run at ' + rate + ' Hz');
    normalized.forEach((value, position) => this.dsp.webSetNormalized(position, value));
    this.port.onmessage = (event) => this.onMessage(event.data);
  }

  onMessage(message) {
    if (message.type === 'parameter') {
      this.dsp.webSetNormalized(message.position, message.normalized);
      this.port.postMessage({ type: 'given', position: message.position, value: this.dsp.webGiven(message.position) });
    } else if (message.type === 'bypass') {
      this.bypass = message.on;
    } else if (message.type === 'probe') {
      this.port.postMessage({ type: 'stages', cutoff: this.dsp.webCutoff(), tangent: this.dsp.webTangent() });
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    if (this.ended) {
      for (let c = 0; c < out.length; ++c) out[c].fill(0);
      return true;
    }
    for (let c = 0; c < this.sound.length; ++c) {
      const from = this.sound[c];
      const to = this.inputs[c];
      for (let i = 0; i < n; ++i) {
        const k = this.position + i;
        to[i] = k < this.frames ? from[k] : this.loop ? from[k % this.frames] : 0;
      }
    }
    this.dsp.webProcess(n);
    for (let c = 0; c < out.length; ++c) out[c].set(this.bypass ? this.inputs[c] : this.outputs[c]);
    this.position += n;
    if (this.position >= this.frames) {
      if (this.loop) this.position %= this.frames;
      else this.ended = true;
    }
    return true;
  }
}

registerProcessor('mireline', MirelineProcessor);
