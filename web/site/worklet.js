// The phaser on the audio thread: the plug-in's DSP (mireline.wasm) as an effect on the
// node's input, in the render quantum's blocks of 128 samples. The sound itself stays on
// the page (an AudioBufferSourceNode plays it in): no node holds a copy of it. Everything
// process() touches is made in the constructor; a block allocates nothing.
//
// Beside the DSP it keeps the output's peak and clip for the meter, and the running
// levels of the dry input and of the wet output, so that a level-matched bypass plays
// the dry sound at the wet one's RMS. An 'end' message drops everything, and process()
// then returns false, so that the browser stops running and frees the node.

const kLevelSeconds = 1;    // time constant of the running RMS the bypass matches
const kMatchLimit = 4;      // the matched bypass's gain stays within 1/4..4 (+-12 dB)
const kQuiet = 1e-10;       // mean square below which the dry level is not followed

class MirelineProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, channels, sampleRate: rate, normalized } = options.processorOptions;
    this.dsp = new WebAssembly.Instance(module, {}).exports;
    const block = this.dsp.webBlock();
    const memory = this.dsp.memory.buffer;
    // As a host activates the plug-in and then hands it the settings.
    if (!this.dsp.webStart(channels, rate)) throw new Error(`the DSP does not run ${channels} channels at ${rate} Hz`);
    this.inputs = [];
    this.outputs = [];
    for (let c = 0; c < channels; ++c) {
      this.inputs.push(new Float32Array(memory, this.dsp.webInput(c), block));
      this.outputs.push(new Float32Array(memory, this.dsp.webOutput(c), block));
    }
    normalized.forEach((value, position) => this.dsp.webSetNormalized(position, value));
    this.bypass = false;
    this.matched = false;
    this.follow = 1 - Math.exp(-block / (kLevelSeconds * rate));
    this.dryPower = 0;
    this.wetPower = 0;
    this.gain = 1;
    this.peak = 0;
    this.clipped = false;
    this.ended = false;
    this.port.onmessage = (event) => this.onMessage(event.data);
  }

  onMessage(message) {
    if (this.ended) return;
    if (message.type === 'parameter') {
      this.dsp.webSetNormalized(message.position, message.normalized);
      this.port.postMessage({ type: 'given', position: message.position, value: this.dsp.webGiven(message.position) });
    } else if (message.type === 'bypass') {
      this.bypass = message.on;
      this.matched = message.matched;
    } else if (message.type === 'probe') {
      this.port.postMessage({
        type: 'probe', cutoff: this.dsp.webCutoff(), tangent: this.dsp.webTangent(), peak: this.peak,
        clipped: this.clipped, gain: this.gain,
      });
      this.peak = 0;
      this.clipped = false;
    } else if (message.type === 'end') {
      this.ended = true;
      this.port.onmessage = null;
      this.dsp = this.inputs = this.outputs = null;
    }
  }

  process(inputs, outputs) {
    if (this.ended) return false;
    const input = inputs[0];
    const out = outputs[0];
    const n = out[0].length;
    for (let c = 0; c < this.inputs.length; ++c) {
      if (c < input.length) this.inputs[c].set(input[c]);
      else this.inputs[c].fill(0);
    }
    this.dsp.webProcess(n);
    const matching = this.followLevels(n);
    const target = this.bypass && this.matched ? matching : 1;
    const from = this.gain;
    let peak = this.peak;
    for (let c = 0; c < out.length; ++c) {
      const to = out[c];
      if (c >= this.inputs.length) { to.fill(0); continue; }
      if (!this.bypass) to.set(this.outputs[c]);
      else if (from === 1 && target === 1) to.set(this.inputs[c]);
      else {
        const dry = this.inputs[c];
        for (let i = 0; i < n; ++i) to[i] = dry[i] * (from + ((target - from) * (i + 1)) / n);
      }
      for (let i = 0; i < n; ++i) {
        const size = Math.abs(to[i]);
        if (size > peak) peak = size;
      }
    }
    this.gain = target;
    this.peak = peak;
    if (peak > 1) this.clipped = true;
    return true;
  }

  // Updates the running mean squares of dry and wet with this block; gives the gain that
  // brings the dry level to the wet one's.
  followLevels(n) {
    let dry = 0;
    let wet = 0;
    for (let c = 0; c < this.inputs.length; ++c) {
      const x = this.inputs[c];
      const y = this.outputs[c];
      for (let i = 0; i < n; ++i) {
        dry += x[i] * x[i];
        wet += y[i] * y[i];
      }
    }
    const count = n * this.inputs.length;
    this.dryPower += (dry / count - this.dryPower) * this.follow;
    this.wetPower += (wet / count - this.wetPower) * this.follow;
    if (this.dryPower < kQuiet) return this.gain;
    return Math.min(kMatchLimit, Math.max(1 / kMatchLimit, Math.sqrt(this.wetPower / this.dryPower)));
  }
}

registerProcessor('mireline', MirelineProcessor);
