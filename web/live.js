// Live play inside the audio worklet: play_live's performer, in the
// synthesizer's module, makes each render quantum as the audio asks for it,
// and the page's events come straight to it over the node's port. Nothing
// is made ahead of the audio: an event is played a lookahead after the
// sample the audio is at when it arrives. It follows the module's script
// (createSynthModule) and web/shared.js in the worklet's one module;
// docs/web-api.md lists the messages it takes and posts.
'use strict';

// The page hears of the position every this many render quanta.
const LIVE_QUANTA_A_REPORT = 8;

// What the quanta made cost, timed on the only clock a worklet has, the
// wall clock's whole milliseconds (Date.now(); no performance.now()): each
// process() call's start and end. A quantum is late when that took longer
// than the quantum lasts (4.1 ms at 31250 a second): 5 ms or more on that
// clock, so more than 4 ms in fact, where one counted in time took less
// than 5. The mean is the sum of those whole milliseconds over the quanta,
// which the clock's ticks, falling anywhere in the quanta, make the true
// mean, whereas each quantum's own is mostly 0 ms.
class QuantumTimes {
  constructor() {
    this.quanta = 0;
    this.sum = 0;
    this.max = 0;
    this.late = 0;
  }
  // A quantum that took `milliseconds` to make, and lasts `budget`.
  add(milliseconds, budget) {
    ++this.quanta;
    this.sum += milliseconds;
    this.max = Math.max(this.max, milliseconds);
    if (milliseconds > budget) ++this.late;
  }
  report() {
    return {quanta: this.quanta, mean: this.quanta === 0 ? 0 : this.sum / this.quanta, max: this.max};
  }
}

// One module for the worklet's scope, which the live plays one after
// another share: each starts its performer afresh.
let liveModule = null;

class WavetableSynthLive extends AudioWorkletProcessor {
  // processorOptions: `options`, render_midi's; `watch`, whether the page
  // hears when each note taken reaches the audio.
  constructor({processorOptions}) {
    super();
    this.synth = null;
    this.watch = processorOptions.watch;
    this.watches = [];   // {id, sample} of the note-ons taken, until rendered
    this.made = 0;       // samples made, the stream's position
    this.take = null;    // a TakeDigest, from the first event taken
    this.end = null;     // the take's samples, once it has ended
    this.finished = false;
    this.ended = false;  // the page has heard that the stream ended
    this.closed = false;
    this.quanta = 0;
    this.times = new QuantumTimes();  // of the quanta the performer made
    this.stall = 0;      // milliseconds the next quantum made waits first (stall())
    this.port.onmessage = (event) => this.control(event.data);
    if (liveModule === null) liveModule = createSynthModule();
    liveModule.then((synth) => this.start(synth, processorOptions.options)).catch((error) => {
      this.port.postMessage({type: 'failed', message: String(error && error.stack || error)});
    });
  }

  start(synth, options) {
    if (this.closed) return;
    const strings = heapStrings(synth, options);
    const status = synth._synth_live_start(options.length, strings.array);
    strings.free();
    if (status !== 0) {
      this.finished = true;
      this.port.postMessage({type: 'refused', status, messages: messageLines(synth)});
      return;
    }
    this.synth = synth;
    this.port.postMessage({type: 'live'});
  }

  control(m) {
    if (m.type === 'event') this.event(m);
    else if (m.type === 'end-take') this.endTake();
    else if (m.type === 'close') this.closed = true;
    else if (m.type === 'stall') this.stall = m.milliseconds;
  }

  // An event, arriving just before the next sample the audio asks for.
  event(m) {
    const synth = this.synth;
    const outcome = synth !== null && this.end === null ? synth._synth_live_message(m.status, m.first, m.second) : -1;
    const taken = outcome === 0;
    if (taken && this.take === null) this.take = new TakeDigest(synth._synth_live_take_start());
    if (taken && m.kind === 0) this.take.settle(this.take.made);  // all made so far comes before this note
    const sample = taken ? synth._synth_live_sample() : null;
    if (taken && m.kind === 0 && this.watch) this.watches.push({id: m.id, sample});
    // `arrival`, the stream's sample it arrived at, and `takenAt`, when,
    // on the clock of the page's performance.now() (a worklet has only
    // the wall clock's milliseconds): the parts of its latency.
    this.port.postMessage({type: 'event', id: m.id, outcome, tick: taken ? synth._synth_live_tick() : null, sample,
                           arrival: this.made, takenAt: Date.now() - m.timeOrigin});
  }

  endTake() {
    if (this.end !== null || this.finished) return;
    if (this.take === null) {
      this.finished = true;
      this.port.postMessage({type: 'take', midi: null, samples: 0, sha256: null, messages: []});
      return;
    }
    this.end = this.synth._synth_live_end();
    if (this.end < 0) {
      this.finished = true;
      this.port.postMessage({type: 'refused', status: 1, messages: messageLines(this.synth)});
      return;
    }
    if (this.take.made >= this.end) this.finish();
  }

  finish() {
    const synth = this.synth;
    this.finished = true;
    this.take.settle(this.end);
    const at = synth._synth_take_file();
    const file = synth.HEAPU8.slice(at, at + synth._synth_take_file_length());
    this.port.postMessage({type: 'take', midi: file, samples: this.end, sha256: this.take.digest.hex(),
                           messages: messageLines(synth)}, [file.buffer]);
  }

  process(inputs, outputs) {
    if (this.closed) return false;
    const out = outputs[0][0];
    if (this.synth === null || this.finished) {
      out.fill(0);
    } else {
      const began = Date.now();
      // A quantum made slow on purpose, as a test asks: the thread held.
      while (Date.now() - began < this.stall) { /* waiting */ }
      this.stall = 0;
      const synth = this.synth;
      synth._synth_live_make(out.length);
      const at = synth._synth_output();
      const bytes = synth.HEAPU8.subarray(at, at + out.length);
      if (this.take !== null) this.take.add(bytes, this.made, this.end);
      for (let i = 0; i < out.length; ++i) out[i] = (bytes[i] - 128) / 128;
      for (let k = this.watches.length - 1; k >= 0; --k) {
        const watch = this.watches[k];
        if (watch.sample < this.made + out.length) {
          // `renderedAt`: when it was rendered, on the wall clock.
          this.port.postMessage({type: 'heard', id: watch.id, renderedAt: Date.now(),
                                 time: currentTime + (watch.sample - this.made) / sampleRate});
          this.watches.splice(k, 1);
        }
      }
      this.made += out.length;
      if (this.end !== null && this.take.made >= this.end) this.finish();
      this.times.add(Date.now() - began, out.length / sampleRate * 1000);
    }
    const ended = this.finished && !this.ended;
    this.ended = this.ended || ended;
    // Made as it is asked for, a quantum never finds nothing waiting; one
    // made too slowly is late.
    if (++this.quanta % LIVE_QUANTA_A_REPORT === 0 || ended) {
      this.port.postMessage({type: 'position', position: this.made, ended, underruns: 0, late: this.times.late,
                             quantumMilliseconds: this.times.report()});
    }
    return true;
  }
}
registerProcessor('wavetable-synth-live', WavetableSynthLive);
