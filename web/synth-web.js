// The synthesizer in the browser: renders the built-in song, or the bytes
// of a MIDI file with render_midi's options, in a Web Worker, to the very
// bytes the native programs write. docs/web-api.md describes it.
//
// Needs worker-source.js loaded first (it holds the worker's whole source).
'use strict';

const WavetableSynth = (() => {
  let workerUrl = null;
  let spare = null;  // a worker started ahead, so that a render begins at once

  function newWorker() {
    if (workerUrl === null) {
      workerUrl = URL.createObjectURL(new Blob([WAVETABLE_SYNTH_WORKER_SOURCE], {type: 'text/javascript'}));
    }
    const worker = new Worker(workerUrl);
    const ready = new Promise((resolve) => {
      worker.addEventListener('message', (event) => {
        if (event.data.type === 'ready') {
          const {sampleRate, options, pianoRoll} = event.data;
          resolve({sampleRate, options, pianoRoll});
        }
      });
    });
    return {worker, ready};
  }

  // Starts a worker now, so that the next render need not wait for one.
  // Returns a promise of {sampleRate, options, pianoRoll}: the output's
  // samples a second (unsigned 8-bit mono bytes, 128 for silence),
  // render_midi's options as its --help shows them ({flag, value, help},
  // value empty for a switch), and how a piano roll of the song is drawn
  // as docs/song.svg draws it.
  function warmUp() {
    if (spare === null) spare = newWorker();
    return spare.ready;
  }

  // Renders one song. `request`:
  //   midi:    a Uint8Array or ArrayBuffer of a MIDI or RMI file, or of a
  //            gzip-compressed one; absent or null for the built-in song
  //   name:    the file's name, as messages name it (default "piece.mid")
  //   options: render_midi's options as its command line takes them, such
  //            as ['--shift', '-24', '--expressive', '--normalize']
  //   onStart(info): once the song is converted, before any byte:
  //            {samples, times, pitches, messages, wavHeader}
  //   onBytes(bytes, offset): each block of bytes as it is made, in order
  // Returns {result, cancel}; `result` is a promise of
  //   {refused, status, messages, bytes, clipped, milliseconds, sha256,
  //    times, pitches, wavHeader}
  // and cancel() stops the render; the promise then rejects.
  function render(request = {}) {
    const {worker} = spare !== null ? spare : newWorker();
    spare = null;
    let reject = null;
    const result = new Promise((resolve, rejectWith) => {
      reject = rejectWith;
      let bytes = null;
      let info = null;
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'start') {
          info = m;
          bytes = new Uint8Array(m.samples);
          if (request.onStart) request.onStart(m);
        } else if (m.type === 'bytes') {
          bytes.set(m.bytes, m.offset);
          if (request.onBytes) request.onBytes(m.bytes, m.offset);
        } else if (m.type === 'done') {
          worker.terminate();
          resolve({refused: false, status: 0, messages: m.messages, bytes, clipped: m.clipped,
                   milliseconds: m.milliseconds, sha256: m.sha256, times: info.times, pitches: info.pitches,
                   wavHeader: info.wavHeader});
        } else if (m.type === 'ready') {
          // the worker has its module
        } else if (m.type === 'refused') {
          worker.terminate();
          resolve({refused: true, status: m.status, messages: m.messages, bytes: new Uint8Array(0), clipped: 0});
        } else {
          worker.terminate();
          rejectWith(new Error(m.message));
        }
      };
      worker.onerror = (event) => {
        worker.terminate();
        rejectWith(new Error(event.message));
      };
    });
    const midi = request.midi === undefined || request.midi === null ? null : new Uint8Array(request.midi).slice().buffer;
    worker.postMessage({type: 'render', midi, name: request.name || 'piece.mid', options: request.options || []},
                       midi === null ? [] : [midi]);
    return {
      result,
      cancel() {
        worker.terminate();
        reject(new Error('cancelled'));
      },
    };
  }

  // A WAVE file of a render's bytes: its header, then the bytes.
  function wavFile(rendered) {
    const file = new Uint8Array(rendered.wavHeader.length + rendered.bytes.length);
    file.set(rendered.wavHeader);
    file.set(rendered.bytes, rendered.wavHeader.length);
    return file;
  }

  return {render, warmUp, wavFile};
})();
